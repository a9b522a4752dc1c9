#pragma once
// Standard output and error of this process, caught in a file while alive (for tests that check
// what the process printed, such as a secret appearing nowhere).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo_test {

class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& file) : file_(file) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 1);
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~CapturedOutput() { finish(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Ends the capture and returns what was printed meanwhile; it is also echoed to the real output,
  // so a failure reported during the capture is seen.
  std::string finish() {
    if (saved_out_ < 0) return captured_;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    captured_ = ss.str();
    std::fwrite(captured_.data(), 1, captured_.size(), stdout);
    return captured_;
  }

 private:
  std::filesystem::path file_;
  std::string captured_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace kivo_test
