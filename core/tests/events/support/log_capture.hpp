#pragma once
// The process's log sent to a file of the test's own, so tests can read what was logged since a
// mark. The log is set up once per process; every test binary that includes this shares one file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.hpp"

namespace events_test {

class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture c;
    return c;
  }
  // Where the text logged from now on begins.
  size_t mark() {
    base::log::flush();
    return read_all().size();
  }
  std::string since(size_t mark) {
    base::log::flush();
    std::string all = read_all();
    return mark < all.size() ? all.substr(mark) : std::string();
  }

 private:
  LogCapture() {
    path_ = std::filesystem::temp_directory_path() / ("kivo-test-log-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path_);
    (void)base::log::init(path_);
    base::log::set_level(base::log::Level::debug);
  }
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string read_all() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path path_;
};

}  // namespace events_test
