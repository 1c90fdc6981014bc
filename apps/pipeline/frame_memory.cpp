// Memory sizes and what the system leaves to the process.
#include "frame_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr long long kMostBytes = 1LL << 62;
// Control-group limits at or above this mean none (v1 writes "no limit" as the largest page count).
constexpr long long kNoLimit = 1LL << 60;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A whole number from a file that holds one (and perhaps a newline); -1 for "max" or anything else.
long long NumberIn(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 18)
    return -1;
  return std::stoll(word);
}

// The value of "key N" in a file of such lines (memory.stat, meminfo without its colon); -1 when absent.
long long KeyIn(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string k;
    long long v = 0;
    if (words >> k >> v && k == key) return v;
  }
  return -1;
}

// What a group's limit leaves: the limit less what the group uses, its inactive file cache counted
// as free (the kernel drops it before it reclaims anything else). -1 without a limit.
long long Headroom(long long limit, long long usage, long long inactive) {
  if (limit < 0 || limit >= kNoLimit || usage < 0) return -1;
  return std::max(0LL, limit - usage + std::max(0LL, inactive));
}

void KeepLeast(long long& least, long long v) {
  if (v >= 0 && (least < 0 || v < least)) least = v;
}

// The least headroom of the process's groups: v2 from its own group up to the root, v1 by the
// hierarchical limit (which takes in the groups above). -1 when no group limits the memory.
long long GroupHeadroom(const std::string& proc, const std::string& cgroups) {
  std::ifstream self(proc + "/self/cgroup");
  long long least = -1;
  std::string line;
  while (std::getline(self, line)) {
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (controllers.empty()) {
      // Inside a namespace the process's group is the root of what it sees.
      const fs::path root = fs::path(cgroups).lexically_normal();
      fs::path dir = (root / fs::path(path).relative_path()).lexically_normal();
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) dir = root;
      for (;;) {
        KeepLeast(least, Headroom(NumberIn(dir / "memory.max"), NumberIn(dir / "memory.current"),
                                  KeyIn(dir / "memory.stat", "inactive_file")));
        if (dir == root || !dir.has_relative_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
      }
      continue;
    }
    std::istringstream names(controllers);
    bool memory = false;
    for (std::string n; std::getline(names, n, ',');) memory = memory || n == "memory";
    if (!memory) continue;
    const fs::path root = fs::path(cgroups) / "memory";
    fs::path dir = root / fs::path(path).relative_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) dir = root;
    long long limit = KeyIn(dir / "memory.stat", "hierarchical_memory_limit");
    if (limit < 0) limit = NumberIn(dir / "memory.limit_in_bytes");
    KeepLeast(least, Headroom(limit, NumberIn(dir / "memory.usage_in_bytes"),
                              KeyIn(dir / "memory.stat", "total_inactive_file")));
  }
  return least;
}

}  // namespace

bool ParseMemorySize(std::string_view text, long long& bytes, std::string& why) {
  why = "expected a size such as 512M, 8G, 1.5G or a number of bytes";
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
    ++digits;
  const std::string number(text.substr(0, digits));
  const std::string unit = Lower(text.substr(digits));
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1)
    return false;
  static const std::pair<const char*, int> kUnits[] = {{"", 0},     {"b", 0},   {"k", 10},   {"kb", 10}, {"kib", 10},
                                                       {"m", 20},   {"mb", 20}, {"mib", 20}, {"g", 30},  {"gb", 30},
                                                       {"gib", 30}, {"t", 40},  {"tb", 40},  {"tib", 40}};
  const auto at = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return unit == u.first; });
  if (at == std::end(kUnits)) return false;
  // A fraction of a byte means nothing; of a larger unit, the bytes it comes to.
  if (at->second == 0 && number.find('.') != std::string::npos) return false;
  const long double value = std::ldexp(std::strtold(number.c_str(), nullptr), at->second);
  if (!(value >= 1)) {
    why = "the memory budget must be at least one byte";
    return false;
  }
  if (value > static_cast<long double>(kMostBytes)) {
    why = "more memory than any machine has";
    return false;
  }
  bytes = static_cast<long long>(value);
  why.clear();
  return true;
}

std::string MemoryText(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 5) v /= 1024, ++u;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[u]);
  return text;
}

long long AvailableMemory(const std::string& proc, const std::string& cgroups) {
  long long avail = KeyIn(proc + "/meminfo", "MemAvailable:");
  avail = avail >= 0 ? avail * 1024 : -1;
  if (avail < 0 && proc == "/proc") {
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) avail = static_cast<long long>(pages) * size;
  }
  KeepLeast(avail, GroupHeadroom(proc, cgroups));
  return std::max(0LL, avail);
}

long long AvailableMemory() { return AvailableMemory("/proc", "/sys/fs/cgroup"); }

long long ResidentMemory() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (!(statm >> size >> resident) || page <= 0) return 0;
  return resident * page;
}

}  // namespace cli
