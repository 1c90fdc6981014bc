#pragma once
// Files written whole or not at all: the command line's frames, previews, samples and texts.
#include <functional>
#include <string>
#include <utility>

namespace cli {

// A temporary name beside path: hidden, on the same file system so the rename is atomic, unique
// per process and call, and ending in path's extension so image writers pick the same format.
// It names its writer (pid, start time, and a tag of the machine's boot and pid namespace), so a
// later run can tell a killed writer's leftover from a live writer's file.
std::string TemporaryNameFor(const std::string& path);
// Removes the files of TemporaryNameFor's naming in dir whose writer has exited; those of live
// writers, of other machines or containers, and every other file stay. The number removed.
int RemoveDeadTemporaries(const std::string& dir);

// What names one file however a path spells it: its device and inode when it exists, else its
// absolute path with the folder's links resolved. Equal for two paths to one file.
std::string FileIdentity(const std::string& path);

// write(temp, reason) fills a temporary file, which then replaces path. On any failure (also an
// exception from write, which is passed on) the temporary is removed and path is untouched.
// False with reason.
bool WriteAtomically(const std::string& path, const std::function<bool(const std::string&, std::string&)>& write,
                     std::string& reason);

// The folder and any parents it lacks; false with why.
bool MakeFolder(const std::string& dir, std::string& why);
// Why a file cannot be written at path for a reason known beforehand (its folder does not exist,
// or path is a folder); "" when none is.
std::string WhyNotWritable(const std::string& path);

// Writes text under a temporary name beside path and renames it; false with why on failure.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& why);

// A file written under its temporary name now and put in place later (Commit), so that files
// written side by side can still appear in order. Removed when dropped uncommitted.
class StagedFile {
 public:
  StagedFile() = default;
  explicit StagedFile(const std::string& path) : path_(path), temp_(TemporaryNameFor(path)) {}
  StagedFile(StagedFile&& other) noexcept { *this = std::move(other); }
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { Discard(); }

  const std::string& Path() const { return path_; }
  const std::string& Temporary() const { return temp_; }
  bool Pending() const { return !temp_.empty(); }
  // Renames the temporary onto the path, which keeps the permission bits of a file it replaces;
  // false with reason (the temporary then removed).
  bool Commit(std::string& reason);
  // Removes the temporary, if any.
  void Discard();

 private:
  std::string path_, temp_;
};

}  // namespace cli
