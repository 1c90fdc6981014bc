// Child processes with their output captured in temporary files (no pipes to drain in turn).
#include "farm_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts a program directly, waits for it to end and returns its exit code with what it printed.
// Standard output and standard error go to two unlinked temporary files, which are read back after
// the wait, so a child that prints much on both cannot block on a full pipe.
extern char** environ;

namespace cli {

namespace {

// An unlinked temporary file; -1 when none can be made.
int TempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/kelvo-farm-XXXXXX";
  const int fd = mkstemp(name.data());
  // The descriptor keeps the nameless file alive until it is closed, so no exit path has to remove
  // it.
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

std::string ReadBack(int fd) {
  std::string text;
  // The child wrote through a duplicate that shares this offset, which now stands at the end of
  // its output.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string& out, std::string& err) {
  out.clear();
  err.clear();
  const int outFd = TempFile(), errFd = TempFile();
  if (outFd < 0 || errFd < 0) {
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    err = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so strerror gets that and not errno.
  if (spawned != 0) {
    close(outFd);
    close(errFd);
    err = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return -1;
  }
  int status = 0;
  // A signal handler can break the wait, and leaving then would read unfinished output and a
  // status never set.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out = ReadBack(outFd);
  err = ReadBack(errFd);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  err += argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace cli
