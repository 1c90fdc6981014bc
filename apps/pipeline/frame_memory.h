#pragma once
// The memory a run may take: sizes as the command line writes them, and what the machine (or the
// control group the process runs in) leaves to it.
#include <string>
#include <string_view>

namespace cli {

// "512M", "8G", "1.5G", "64KiB" (K, M, G, T as binary multiples, "B" or "iB" after them allowed,
// any case) or a whole number of bytes. False with why for anything else, for 0 and for more
// than 2^62 bytes.
bool ParseMemorySize(std::string_view text, long long& bytes, std::string& why);

// "24.0 GiB", "512.0 MiB", "684 bytes".
std::string MemoryText(long long bytes);

// Bytes the process could still take: the system's MemAvailable, or less where a control group's
// limit leaves less room (cgroup v2 and v1, up to the root). 0 when unknown.
long long AvailableMemory();
// The same with other roots for /proc and /sys/fs/cgroup.
long long AvailableMemory(const std::string& proc, const std::string& cgroups);

// The process's resident memory now; 0 when unknown.
long long ResidentMemory();

}  // namespace cli
