// Temporary files renamed into place.
#include "atomic_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace cli {

namespace {

// A process's start in clock ticks since boot (the 22nd field of /proc/PID/stat), which tells
// it from a later process given the same pid; false when it cannot be read.
bool StartTicks(long pid, unsigned long long& ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // The command name before the fields may hold spaces and parentheses; it ends at the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  return ec == std::errc() && end == field.data() + field.size();
}

// The boot and pid namespace this process's pids and start times belong to, as a short hash;
// "0" when unknown (files so named are never taken for a dead writer's).
std::string MachineTag() {
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(boot, id);
  char ns[128];
  const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns);
  if (id.empty() || n <= 0) return "0";
  id.append(":").append(ns, static_cast<std::size_t>(n));
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : id) h = (h ^ c) * 1099511628211ull;
  char text[16];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(h >> 16));
  return text;
}

struct Writer {
  long pid = 0;
  unsigned long long start = 0;
  std::string tag = "0";
};

// This process as a writer; found again in a forked child, whose pid differs.
Writer ThisWriter() {
  static std::mutex mutex;
  static Writer self;
  std::lock_guard<std::mutex> lock(mutex);
  const long pid = static_cast<long>(getpid());
  if (self.pid != pid) {
    self.pid = pid;
    self.tag = StartTicks(pid, self.start) ? MachineTag() : "0";
  }
  return self;
}

template <class T>
bool Number(const std::string& s, std::size_t& at, T& v, int base = 10) {
  const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), v, base);
  if (ec != std::errc() || end == s.data() + at) return false;
  at = static_cast<std::size_t>(end - s.data());
  return true;
}

// The writer a leaf of TemporaryNameFor's naming names: ".NAME.tmpPID-START-TAG-N" and NAME's
// extension; false for any other leaf.
bool ParseTemporary(const std::string& leaf, Writer& w) {
  if (leaf.size() < 2 || leaf[0] != '.') return false;
  // NAME (or its extension) may itself hold ".tmp": each one from the right is tried.
  for (std::size_t at = leaf.rfind(".tmp"); at != std::string::npos && at > 1; at = leaf.rfind(".tmp", at - 1)) {
    std::size_t i = at + 4;
    unsigned long long counter = 0;
    std::size_t tagAt = 0;
    if (!Number(leaf, i, w.pid) || w.pid <= 0 || i >= leaf.size() || leaf[i++] != '-' || !Number(leaf, i, w.start) ||
        i >= leaf.size() || leaf[i++] != '-')
      continue;
    tagAt = i;
    while (i < leaf.size() && std::isxdigit(static_cast<unsigned char>(leaf[i]))) ++i;
    if (i == tagAt || i >= leaf.size() || leaf[i] != '-') continue;
    w.tag = leaf.substr(tagAt, i - tagAt);
    ++i;
    if (!Number(leaf, i, counter)) continue;
    if (leaf.substr(i) == fs::path(leaf.substr(1, at - 1)).extension().string()) return true;
  }
  return false;
}

bool Alive(const Writer& w) {
  unsigned long long start = 0;
  if (StartTicks(w.pid, start)) return start == w.start;
  // Without /proc only a pid that names no process at all is surely gone.
  return !(kill(static_cast<pid_t>(w.pid), 0) != 0 && errno == ESRCH);
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const Writer self = ThisWriter();
  const fs::path target(path);
  std::string leaf = ".";
  leaf += target.filename().string();
  leaf += ".tmp" + std::to_string(self.pid) + "-" + std::to_string(self.start) + "-" + self.tag + "-" +
          std::to_string(++counter);
  leaf += target.extension().string();
  return (target.parent_path() / leaf).string();
}

int RemoveDeadTemporaries(const std::string& dir) {
  const Writer self = ThisWriter();
  if (self.tag == "0") return 0;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    Writer w;
    // The tag says the pid and start time were taken on this machine, in this pid namespace.
    if (!ParseTemporary(it->path().filename().string(), w) || w.tag != self.tag || Alive(w)) continue;
    std::error_code fileEc;
    if (it->symlink_status(fileEc).type() == fs::file_type::regular && fs::remove(it->path(), fileEc)) ++removed;
  }
  return removed;
}

std::string FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec).lexically_normal();
  fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) folder = p.parent_path();
  return "path " + (folder / p.filename()).string();
}

bool MakeFolder(const std::string& dir, std::string& why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    why = "cannot make the folder \"" + dir + "\"";
    return false;
  }
  return true;
}

std::string WhyNotWritable(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "\"" + path + "\" is a folder; give a file name in it";
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) return "the folder \"" + folder.string() + "\" does not exist";
  return "";
}

bool WriteAtomically(const std::string& path, const std::function<bool(const std::string&, std::string&)>& write,
                     std::string& reason) {
  StagedFile staged(path);
  return write(staged.Temporary(), reason) && staged.Commit(reason);  // an exception drops the temporary
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
  }
  return *this;
}

bool StagedFile::Commit(std::string& reason) {
  // The file replaced keeps its permission bits (a shot's frames shared with a group, or made
  // read-only); a new one has the umask's.
  struct stat old {};
  if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(temp_.c_str(), old.st_mode & 0777);
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) {
    reason = "cannot replace the file: " + ec.message();
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

void StagedFile::Discard() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(temp_, ec);
  temp_.clear();
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& why) {
  if (const std::string early = WhyNotWritable(path); !early.empty()) {
    why = "cannot write \"" + path + "\": " + early;
    return false;
  }
  std::string reason;
  const bool ok = WriteAtomically(
      path,
      [&](const std::string& temp, std::string&) {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        return static_cast<bool>(out);
      },
      reason);
  if (!ok) why = "cannot write \"" + path + "\"" + (reason.empty() ? "" : ": " + reason);
  return ok;
}

}  // namespace cli
