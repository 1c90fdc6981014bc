// Outputs checked against the run's inputs, and the lock on an output's frames: POSIX record
// locks on bytes of one file per output, one byte per frame, which the kernel (and an NFS
// server) gives to one process at a time and takes back when it exits.
#include "output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include "atomic_file.h"
#include "farm_script.h"

namespace fs = std::filesystem;

namespace cli {

std::string OutputsOverInputs(const FramePattern& input, const FramePattern& output, const std::vector<int>& frames,
                              const std::string& outputText) {
  std::unordered_map<std::string, int> readBy;  // a file's identity: the first frame reading it
  std::string path, identity;
  for (int f : frames) {
    const std::string p = input.Resolve(f);
    if (p != path) identity = FileIdentity(path = p);
    readBy.emplace(identity, f);
  }
  std::string named;
  int count = 0;
  for (int f : frames) {
    const std::string out = output.Resolve(f);
    const auto hit = readBy.find(FileIdentity(out));
    if (hit == readBy.end()) continue;
    if (++count > 3) continue;
    named += (named.empty() ? "" : "; ") + std::string("frame ") + std::to_string(f) + "'s output \"" + out + "\" is " +
             (hit->second == f ? "its own input" : "frame " + std::to_string(hit->second) + "'s input");
  }
  if (!count) return "";
  if (count > 3) named += "; and " + std::to_string(count - 3) + " more";
  return "-o \"" + outputText + "\" would write over inputs of this render: " + named +
         "; give an output name of its own";
}

std::vector<std::string> OutputFolders(const FramePattern& output, const std::vector<int>& frames) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  // A field in the file name alone: one folder for every frame.
  const bool oneFolder = output.suffix.find('/') == std::string::npos;
  for (int f : frames) {
    const std::string folder = fs::path(output.Resolve(f)).parent_path().string();
    if (seen.insert(folder).second) folders.push_back(folder.empty() ? "." : folder);
    if (oneFolder) break;
  }
  return folders;
}

namespace {

// The file's layout: holder records in slots at its start, each slot owned by a lock on a byte
// of its own; far beyond, a byte per frame (a lock needs no data under it).
static_assert(sizeof(off_t) >= 8, "the frames' bytes lie beyond 32-bit offsets");
constexpr int kSlots = 1024;
constexpr off_t kSlotBytes = 1024;
constexpr off_t kSlotLocks = off_t(1) << 32;
constexpr off_t kFrameLocks = off_t(1) << 40;
// An output without a frame field is one file whatever the frame.
constexpr off_t kWholeOutput = kFrameLocks - 1;

off_t FrameByte(int frame) { return kFrameLocks + static_cast<off_t>(frame) + (off_t(1) << 31); }

struct Range {
  off_t start, length;
};

bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  int r;
  while ((r = fcntl(fd, F_SETLK, &l)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

// The lock of another process in the way of a write lock on the range; l_type F_UNLCK if none.
bool LockInTheWay(int fd, off_t start, off_t length, struct flock& l) {
  l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  return fcntl(fd, F_GETLK, &l) == 0;
}

bool HeldByAnother(int e) { return e == EAGAIN || e == EACCES; }

// The file descriptor still names the file at path (the last run out may have removed it
// between the open and the first lock).
bool StillNamed(int fd, const std::string& path) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

std::vector<Range> FrameRanges(const FramePattern& output, std::vector<int> frames) {
  if (!output.field) return {{kWholeOutput, 1}};
  std::sort(frames.begin(), frames.end());
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i + 1;
    while (j < frames.size() && static_cast<long long>(frames[j]) == static_cast<long long>(frames[j - 1]) + 1) ++j;
    ranges.push_back({FrameByte(frames[i]), static_cast<off_t>(j - i)});
    i = j;
  }
  return ranges;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

// This process's command line, words with spaces quoted.
std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string word, line;
  while (std::getline(in, word, '\0')) {
    if (!line.empty()) line += ' ';
    line += word.find_first_of(" \t\"'") == std::string::npos && !word.empty() ? word : "'" + word + "'";
  }
  return line;
}

struct Record {
  long pid = 0;
  std::string host;
  long long started = 0;
  std::string frames, command;
};

constexpr const char* kRecordMark = "kelvo-render";

// One line of tab-separated fields, cut to its slot.
std::string RecordText(const Record& r) {
  std::string command = r.command;
  for (char& c : command)
    if (c == '\t' || c == '\n') c = ' ';
  std::string text = std::string(kRecordMark) + "\t" + std::to_string(r.pid) + "\t" + r.host + "\t" +
                     std::to_string(r.started) + "\t" + r.frames + "\t";
  // The fields before the command are short (the frames at most 300 characters).
  const std::size_t room = static_cast<std::size_t>(kSlotBytes) - 5 - text.size();
  if (command.size() > room) command = command.substr(0, room) + "...";
  text += command + "\n";
  text.resize(static_cast<std::size_t>(kSlotBytes), '\0');  // over whatever an earlier holder left
  return text;
}

bool ParseRecord(const char* data, std::size_t n, Record& r) {
  const std::string text(data, strnlen(data, n));
  if (text.empty() || text.back() != '\n') return false;
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t tab; (tab = text.find('\t', at)) != std::string::npos && fields.size() < 5; at = tab + 1)
    fields.push_back(text.substr(at, tab - at));
  if (fields.size() != 5 || fields[0] != kRecordMark) return false;
  r.command = text.substr(at, text.size() - 1 - at);
  r.host = fields[2];
  r.frames = fields[4];
  try {
    r.pid = std::stol(fields[1]);
    r.started = std::stoll(fields[3]);
  } catch (...) {
    return false;
  }
  return true;
}

std::string Describe(const Record& r) {
  char when[64] = "?";
  const std::time_t t = static_cast<std::time_t>(r.started);
  std::tm tm{};
  if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return "pid " + std::to_string(r.pid) + " on " + r.host + ", started " + when +
         (r.command.empty() ? "" : ": " + r.command);
}

// Who holds which of the frames, from the records of the slots still held.
std::string BusyMessage(int fd, const FramePattern& output, std::vector<int> frames, const std::vector<Range>& ranges,
                        const std::string& outputText) {
  std::sort(frames.begin(), frames.end());
  std::vector<char> data(static_cast<std::size_t>(kSlots * kSlotBytes));
  const ssize_t n = pread(fd, data.data(), data.size(), 0);
  const std::string host = HostName();
  std::vector<std::string> holders;
  std::set<int> taken;
  for (int k = 0; n > 0 && (k + 1) * kSlotBytes <= n; ++k) {
    Record r;
    struct flock l;
    if (!ParseRecord(&data[static_cast<std::size_t>(k * kSlotBytes)], static_cast<std::size_t>(kSlotBytes), r) ||
        !LockInTheWay(fd, kSlotLocks + k, 1, l) || l.l_type == F_UNLCK)
      continue;  // an empty slot, or the record of a run that has ended
    // The slot's holder is still writing its record over an earlier one's.
    if (l.l_pid > 0 && r.host == host && l.l_pid != r.pid) continue;
    std::vector<int> theirs;
    std::string why;
    if (output.field && !ParseFrames(r.frames, theirs, why)) continue;
    bool overlap = !output.field;  // one file: any holder is in the way
    for (int f : theirs)
      if (std::binary_search(frames.begin(), frames.end(), f)) {
        taken.insert(f);
        overlap = true;
      }
    if (overlap) holders.push_back(Describe(r));
  }
  if (holders.empty()) {
    // No record to go by (every slot was taken, or a record is still being written): the pid
    // the system names.
    for (const Range& range : ranges) {
      struct flock l;
      if (!LockInTheWay(fd, range.start, range.length, l) || l.l_type == F_UNLCK) continue;
      holders.push_back(l.l_pid > 0 ? "pid " + std::to_string(l.l_pid) : "a run on another machine");
      for (int f : frames)
        if (FrameByte(f) >= l.l_start && (l.l_len == 0 || FrameByte(f) < l.l_start + l.l_len)) taken.insert(f);
      break;
    }
  }
  std::string text;
  if (output.field && !taken.empty()) {
    const std::vector<int> list(taken.begin(), taken.end());
    text = (list.size() == 1 ? "frame " : "frames ") + FramesText(list) + " of \"" + outputText + "\" " +
           (list.size() == 1 ? "is" : "are");
  } else {
    text = "\"" + outputText + "\" is";
  }
  text += " being rendered by another run";
  for (std::size_t i = 0; i < holders.size(); ++i) text += (i ? "; " : " (") + holders[i];
  if (!holders.empty()) text += ")";
  return text + "; wait for it to end, or render other frames";
}

}  // namespace

std::string OutputLock::PathFor(const FramePattern& output) {
  const std::size_t slash = output.prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output.prefix.substr(0, slash + 1);
  std::string name = output.prefix.substr(folder.size()) + (output.field ? "#" : "") + output.suffix;
  // A field in a folder's name: the folders below it are part of the lock's name.
  std::replace(name.begin(), name.end(), '/', '_');
  return folder + "." + name + ".kelvo-lock";
}

OutputLock::Outcome OutputLock::Take(const FramePattern& output, const std::vector<int>& frames,
                                     const std::string& outputText, std::string& message) {
  Release();
  message.clear();
  const std::string path = PathFor(output);
  const fs::path folder = fs::path(path).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) return Outcome::Unlocked;
  const std::vector<Range> ranges = FrameRanges(output, frames);
  int fd = -1;
  auto cannot = [&](int e) {
    if (fd >= 0) close(fd);
    message = "cannot lock \"" + path + "\" (" + std::strerror(e) + "); another run into \"" + outputText +
              "\" at the same time would not be refused";
    return Outcome::Unlocked;
  };
  Record self;
  self.pid = static_cast<long>(getpid());
  self.host = HostName();
  self.started = static_cast<long long>(std::time(nullptr));
  std::vector<int> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  self.frames = output.field ? FramesText(sorted) : "";
  if (self.frames.size() > 300) self.frames = std::to_string(sorted.front()) + "-" + std::to_string(sorted.back());
  self.command = CommandLine();

  for (int attempt = 0; attempt < 100; ++attempt) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return cannot(errno);
    // A slot for this run's record, searched from one of its own so that runs starting
    // together rarely try the same ones; with every slot taken the run goes without a record.
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
      const int k = static_cast<int>((self.pid + i) % kSlots);
      if (SetLock(fd, F_WRLCK, kSlotLocks + k, 1))
        slot = k;
      else if (!HeldByAnother(errno))
        return cannot(errno);
    }
    // The record is in place before the frames are taken, so a run refused for them finds it.
    if (slot >= 0) {
      const std::string text = RecordText(self);
      if (pwrite(fd, text.data(), text.size(), slot * kSlotBytes) != static_cast<ssize_t>(text.size()))
        return cannot(errno ? errno : EIO);
    }
    for (const Range& range : ranges) {
      if (SetLock(fd, F_WRLCK, range.start, range.length)) continue;
      const int e = errno;
      if (!HeldByAnother(e)) return cannot(e);
      if (!StillNamed(fd, path)) break;  // a removed file's lock: try the new one
      message = BusyMessage(fd, output, frames, ranges, outputText);
      close(fd);
      fd = -1;
      return Outcome::Busy;
    }
    // Once this run holds a lock on it, the file can no longer be removed; it must be the one
    // the path names now.
    if (StillNamed(fd, path)) {
      fd_ = fd;
      path_ = path;
      return Outcome::Held;
    }
    close(fd);
    fd = -1;
  }
  return cannot(EAGAIN);
}

bool OutputLock::Busy(const FramePattern& output, const std::vector<int>& frames, const std::string& outputText,
                      std::string& message) {
  message.clear();
  const std::string path = PathFor(output);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no lock file: no run holds any frame
  const std::vector<Range> ranges = FrameRanges(output, frames);
  bool busy = false;
  for (const Range& range : ranges) {
    struct flock l;
    if (LockInTheWay(fd, range.start, range.length, l) && l.l_type != F_UNLCK) busy = true;
  }
  if (busy) message = BusyMessage(fd, output, frames, ranges, outputText);
  close(fd);
  return busy;
}

void OutputLock::Release() {
  if (fd_ < 0) return;
  // A lock over the whole file is granted only when no other run holds any of it: then this is
  // the last run out and removes the file, which no run can take meanwhile.
  if (SetLock(fd_, F_WRLCK, 0, 0) && StillNamed(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace cli
