#include "testing/other_user.hpp"

#include <filesystem>
#include <fmt/core.h>

namespace testing_support {

base::ExitStatus rerun_as_user(uid_t uid, std::string_view filter) {
  base::ProcessOptions options;
  options.argv = {"setpriv", fmt::format("--reuid={}", uid), fmt::format("--regid={}", uid), "--clear-groups", "--",
                  std::filesystem::read_symlink("/proc/self/exe").string(), fmt::format("--gtest_filter={}", filter)};
  options.env_set = {{"HOME", "/nonexistent"}, {"TMPDIR", "/tmp"}};
  options.cwd = "/";
  auto child = base::Process::spawn(options);
  if (!child) return base::ExitStatus{.code = 127, .signal = 0};
  auto status = child->wait_for(std::chrono::minutes(5));
  return status ? *status : child->kill();
}

}  // namespace testing_support
