/*
 * Starts munged, slurmctld and slurmd as child processes under one folder, waits until the node
 * reports idle, and stops them again. Start checks the prerequisites, writes the key and the
 * configuration, then spawns the daemons in the order they depend on each other. SLURM_CONF is the
 * shared link: daemons and client commands find this cluster through that process-wide variable,
 * so a process can drive one cluster at a time. Pids are recorded as soon as a daemon is spawned,
 * so the destructor also cleans up after a Start that gave up halfway.
 */
#pragma once
// A throwaway one-node Slurm cluster for tests: munge and the two Slurm daemons in a folder of
// their own, on 127.0.0.1 and ports free at the time.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "farm_run.h"

namespace slurm_test {

namespace fs = std::filesystem;
using cli::RunProgram;

// A file that cannot be opened reads as an empty string, which lets Logs() list daemons that have
// not written anything yet.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// An unset PATH counts as empty, and empty entries between colons are skipped rather than taken as
// the current folder.
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && IsExecutable(dir + "/" + name)) return true;
  return false;
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which. The
// socket is closed before returning, so the port is not reserved for the caller. Any failure gives
// 0.
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

// Munge and the two Slurm daemons in a folder of their own, each started in the foreground so
// its pid is known, and each stopped by that pid whatever way the test ends. A crash of the test
// itself takes them along too (parent-death signal).
class Cluster {
 public:
  // "" when the cluster is up, else why not (the test is then skipped or failed).
  std::string Start(const fs::path& dir) {
    // Set before the first return, because Logs() and the paths below build on it.
    dir_ = dir;
    for (const char* p : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"})
      if (!IsExecutable(p)) return std::string("skip:") + p + " is not installed (scripts/setup installs it)";
    for (const char* p : {"sbatch", "squeue", "scontrol", "sinfo", "scancel"})
      if (!OnPath(p)) return std::string("skip:") + p + " is not on PATH (scripts/setup installs slurm-client)";
    // The result points into storage that the next passwd lookup may overwrite, so no other lookup
    // may come between here and the Spawn that uses it.
    const passwd* munge = getpwnam("munge");
    if (!munge) return "skip:there is no munge user (the munge package makes one)";
    if (geteuid() != 0) return "skip:the throwaway cluster needs root (slurmd starts jobs, munged runs as munge)";

    const fs::path m = dir_ / "munge";
    for (const char* d : {"munge", "spool", "state", "log"}) fs::create_directories(dir_ / d);
    chmod(m.c_str(), 0755);  // munged insists on a socket folder others cannot write
    std::string key(1024, '\0');
    std::random_device rd;
    for (char& c : key) c = static_cast<char>(rd());
    WriteFile(m / "munge.key", key);
    // munged runs as the munge user, so it must own its folder and key before it starts. The key
    // is then cut to owner-read only.
    if (chown(m.c_str(), munge->pw_uid, munge->pw_gid) != 0 ||
        chown((m / "munge.key").c_str(), munge->pw_uid, munge->pw_gid) != 0)
      return "cannot give the munge folder to the munge user";
    chmod((m / "munge.key").c_str(), 0400);
    pids_.push_back(Spawn({"/usr/sbin/munged", "-F", "--key-file=" + (m / "munge.key").string(),
                           "--socket=" + (m / "munge.socket").string(), "--pid-file=" + (m / "munged.pid").string(),
                           "--seed-file=" + (m / "munged.seed").string(), "--log-file=" + (m / "munged.log").string()},
                          dir_ / "log/munged.out", munge));
    // The socket file is the sign that munged is ready. Both Slurm daemons authenticate through
    // it, so they are not started earlier.
    if (!WaitFor([&] { return fs::exists(m / "munge.socket"); }, 10)) return "munged did not start: " + Logs();

    const int ctld = FreePort(), slurmd = FreePort();
    const std::string d = dir_.string();
    WriteFile(dir_ / "slurm.conf",
              "ClusterName=kelvotest\n"
              "SlurmctldHost=localhost\n"
              "SlurmctldPort=" +
                  std::to_string(ctld) +
                  "\n"
                  "SlurmdPort=" +
                  std::to_string(slurmd) +
                  "\n"
                  "SlurmUser=root\nSlurmdUser=root\n"
                  "AuthType=auth/munge\nCredType=cred/munge\n"
                  "AuthInfo=socket=" +
                  d +
                  "/munge/munge.socket\n"
                  "StateSaveLocation=" +
                  d + "/state\nSlurmdSpoolDir=" + d +
                  "/spool\n"
                  "SlurmctldPidFile=" +
                  d + "/slurmctld.pid\nSlurmdPidFile=" + d +
                  "/slurmd.pid\n"
                  "SlurmctldLogFile=" +
                  d +
                  "/log/slurmctld.log\n"
                  "SlurmdLogFile=" +
                  d +
                  "/log/slurmd.log\n"
                  "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                  "JobAcctGatherType=jobacct_gather/none\n"
                  "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
                  "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                  "SlurmdParameters=config_overrides\nReturnToService=2\nMpiDefault=none\n"
                  "NodeName=kelvonode NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                  "PartitionName=main Nodes=kelvonode Default=YES MaxTime=INFINITE State=UP\n");
    // Must come before the two spawns: neither daemon gets a configuration path on its command
    // line, so they inherit this variable, as do the client programs run later.
    setenv("SLURM_CONF", (dir_ / "slurm.conf").c_str(), 1);
    pids_.push_back(Spawn({"/usr/sbin/slurmctld", "-D", "-i"}, dir_ / "log/slurmctld.out", nullptr));
    pids_.push_back(Spawn({"/usr/sbin/slurmd", "-D", "-N", "kelvonode"}, dir_ / "log/slurmd.out", nullptr));
    // Until the controller answers, sinfo fails and simply counts as not ready yet; a state that
    // starts with "idle" ends the wait.
    const bool idle = WaitFor(
        [&] {
          std::string o, e;
          return RunProgram({"sinfo", "-h", "-o", "%t"}, o, e) == 0 && o.rfind("idle", 0) == 0;
        },
        30);
    return idle ? "" : "the cluster did not come up: " + Logs();
  }

  ~Cluster() { StopAll(); }

  void StopAll() {
    // Jobs first, so no task is left rendering once slurmd is gone.
    std::string out, err;
    if (!pids_.empty() && RunProgram({"squeue", "-h", "-o", "%A"}, out, err) == 0 && !out.empty()) {
      RunProgram({"scancel", "--full", "-u", "root"}, out, err);
      WaitFor([&] { return RunProgram({"squeue", "-h"}, out, err) != 0 || out.empty(); }, 10);
    }
    // Reverse start order: slurmd, slurmctld, then munged, so authentication outlasts the daemons
    // that use it. Clearing the list afterwards makes a second call, such as the destructor's,
    // find nothing to stop.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) Stop(*it);
    pids_.clear();
    unsetenv("SLURM_CONF");
  }

  std::string Logs() const {
    std::string text;
    for (const char* f :
         {"log/munged.out", "log/slurmctld.out", "log/slurmd.out", "log/slurmctld.log", "log/slurmd.log"})
      text += std::string("\n--- ") + f + "\n" + ReadFile(dir_ / f);
    return text;
  }

  // Tests the condition before looking at the clock, so it runs at least once even with zero
  // seconds, and once more after a sleep that crosses the deadline. A slow condition is not
  // interrupted.
  template <class F>
  static bool WaitFor(F ready, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log, const passwd* as) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork for the check further down: if the parent died before the death signal
    // was armed, no signal would come, so the child compares parent pids and leaves.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent returns here, also with -1 when the fork failed; Stop ignores such a pid.
    if (pid != 0) return pid;
    // Opened while still root, since the target user need not have write access to the log folder;
    // the open descriptor survives the user change.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // Groups first, then gid, then uid: once the uid is dropped, the process may no longer change
    // the other two.
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0)) _exit(127);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // after the user change, which clears it
    if (getppid() != parent) _exit(1);
    execv(args[0], args.data());
    // Reached when exec fails. _exit avoids running the exit handlers and flushing the buffers
    // copied from the test process.
    _exit(127);
  }

  // Asks with SIGTERM, allows 10 seconds, then kills; waitpid reaps the child on either path. The
  // guard matters because kill with 0 or -1 would signal a whole group of processes instead of
  // one.
  static void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) return;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }

  fs::path dir_;
  std::vector<pid_t> pids_;
};

}  // namespace slurm_test
