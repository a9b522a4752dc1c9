#pragma once
// This process's memory as the kernel counts it (/proc/self/status), for tests that bound what a
// piece of work costs.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_support {

namespace detail {
inline uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}
}  // namespace detail

// From here on the peak counts from what the process holds now.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The most resident memory since the process began or the last reset_peak_memory(), in bytes.
inline uint64_t peak_memory() { return detail::status_bytes("VmHWM:"); }
// The resident memory now, in bytes.
inline uint64_t resident_memory() { return detail::status_bytes("VmRSS:"); }

}  // namespace testing_support
