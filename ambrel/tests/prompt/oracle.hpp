#pragma once
// Runs the Python jinja2 oracle (Debian's python3-jinja2) as a child process over a batch of
// cases. Tests that compare against it skip when it is not installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace prompt_test {

inline constexpr const char* kPython = "/usr/bin/python3";

inline int run_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool oracle_available() {
  static const bool ok = access(kPython, X_OK) == 0 && run_argv({kPython, "-c", "import jinja2"}) == 0;
  return ok;
}

inline std::string oracle_script() { return std::string(KIVO_SOURCE_DIR) + "/ambrel/tests/prompt/jinja_oracle.py"; }

// Renders every case with jinja2; one {"ok": text} or {"error": text} per case.
inline std::optional<nlohmann::json> run_oracle(const nlohmann::ordered_json& cases, int repeat = 0) {
  testing_support::TempDir dir;
  const auto in = dir.path() / "cases.json";
  const auto out = dir.path() / "out.json";
  if (!base::write_file_atomic(in, cases.dump())) return std::nullopt;
  std::vector<std::string> argv{kPython, oracle_script(), in.string(), out.string()};
  if (repeat > 0) argv.push_back(std::to_string(repeat));
  if (run_argv(argv) != 0) return std::nullopt;
  auto text = base::read_file(out);
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text);
}

}  // namespace prompt_test
