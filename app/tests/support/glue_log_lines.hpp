#pragma once
// The facade's printed lines, watched for one test: install on set-up, take them, remove on
// tear-down.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo_test {

class GlueLogLines {
 public:
  using Lines = std::vector<std::string>;
  void install() {
    kivo::GlueService::setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void remove() { kivo::GlueService::setLogSink({}); }
  // The lines printed since the last call, and forgets them.
  Lines take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  Lines lines_;
};

}  // namespace kivo_test
