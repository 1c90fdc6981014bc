#pragma once
// Files written whole or not at all: the command line's frames, previews, samples and texts.
#include <functional>
#include <string>

namespace cli {

// A temporary name beside path: hidden, on the same file system so the rename is atomic, unique
// per process and call, and ending in path's extension so image writers pick the same format.
std::string TemporaryNameFor(const std::string& path);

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

}  // namespace cli
