// Temporary files renamed into place.
#include "atomic_file.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace cli {

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const fs::path target(path);
  std::string leaf = ".";
  leaf += target.filename().string();
  // For frames/a.exr, process 123 and the first call this gives frames/.a.exr.tmp123-1.exr. The
  // atomic counter keeps names apart between threads.
  leaf += ".tmp" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(++counter);
  leaf += target.extension().string();
  return (target.parent_path() / leaf).string();
}

bool MakeFolder(const std::string& dir, std::string& why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing folder is no error, so the outcome is judged by what is on disk.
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
  // A bare file name has no parent part and means the current folder, so it is not checked.
  if (!folder.empty() && !fs::is_directory(folder, ec)) return "the folder \"" + folder.string() + "\" does not exist";
  return "";
}

bool WriteAtomically(const std::string& path, const std::function<bool(const std::string&, std::string&)>& write,
                     std::string& reason) {
  StagedFile staged(path);
  // Commit runs only after a successful write; otherwise the destructor of staged removes the
  // temporary.
  return write(staged.Temporary(), reason) && staged.Commit(reason);  // an exception drops the temporary
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    temp_ = std::move(other.temp_);
    // A moved-from string may keep its text, and then other's destructor would delete the file now
    // owned here.
    other.temp_.clear();
  }
  return *this;
}

bool StagedFile::Commit(std::string& reason) {
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) {
    reason = "cannot replace the file: " + ec.message();
    Discard();
    return false;
  }
  // An empty name marks nothing pending, so the destructor leaves the committed file alone.
  temp_.clear();
  return true;
}

void StagedFile::Discard() {
  if (temp_.empty()) return;
  std::error_code ec;
  // The error is ignored, as the temporary may never have been created.
  fs::remove(temp_, ec);
  temp_.clear();
}

}  // namespace cli
