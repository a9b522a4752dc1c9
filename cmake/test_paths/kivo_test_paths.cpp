#include "kivo_test_paths.hpp"

#include <deque>
#include <mutex>
#include <string>

namespace kivo_test {
namespace {

const char* joined(const char* base, const char* relative) {
  static std::mutex mutex;
  // Never destroyed, so a path stays valid until the very end of the run; a deque never moves
  // what it holds.
  static auto* paths = new std::deque<std::string>;
  std::lock_guard lock(mutex);
  return paths->emplace_back(std::string(base) + "/" + relative).c_str();
}

}  // namespace

const char* in_source_dir(const char* relative) { return joined(source_dir, relative); }
const char* in_binary_dir(const char* relative) { return joined(binary_dir, relative); }

}  // namespace kivo_test
