#pragma once
// TMPDIR and XDG_RUNTIME_DIR for a program a test starts (the real claude, codex and opencode
// programs, or the code under test that starts them), both folders made inside a temporary folder
// of the test's own, so what such a program keeps there goes with the test: claude's claude-<uid>/
// and cc-socks/, opencode's opencode/ and the native libraries its runtime unpacks, the agent
// runtime's private folder. Left unset, they all land in the system's temporary folder and stay.
#include <filesystem>
#include <map>
#include <string>

#include "testing/scoped_env.hpp"

namespace testing_support {

// The variables, for a program started with an environment of its own (ProcessOptions::env_set):
// TMPDIR is <root>/tmp, XDG_RUNTIME_DIR <root>/runtime (mode 0700, as a runtime folder must be),
// both made here.
std::map<std::string, std::string> private_temp_env(const std::filesystem::path& root);

// The same variables set in this process until `scope` ends, for a program that the code under test
// starts with this process's environment.
void use_private_temp_env(ScopedEnv& scope, const std::filesystem::path& root);

}  // namespace testing_support
