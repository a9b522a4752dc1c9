#pragma once
// Real git repositories for the tests: git and the npm programs run for real, hooks that leave a
// mark when git runs them, and files written with their folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace git_test {

namespace fs = std::filesystem;

// git run for real: its exit status and output.
inline base::ProcessOutput git(const fs::path& dir, std::vector<std::string> args) {
  base::ProcessOptions o;
  o.argv = {"git", "-C", dir.string(), "-c", "user.name=Kivo Test", "-c", "user.email=test@kivo.invalid", "-c", "init.defaultBranch=main"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(o, "", std::chrono::seconds(30));
  EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
  return out ? *out : base::ProcessOutput{};
}

// A hook that leaves a mark when git runs it.
inline void write_hook(const fs::path& file, const fs::path& mark) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  fs::permissions(file, fs::perms::owner_all);
}

// A file of the test's own, its folders made first.
inline void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A program run for real in `dir` (npm, node): its exit status and output.
inline base::ProcessOutput run_in(const fs::path& dir, std::vector<std::string> argv) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.string();
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(o, "", std::chrono::seconds(120));
  EXPECT_TRUE(out && out->status.success()) << o.argv[0] << ": " << (out ? out->stdout_text + out->stderr_text : out.error().message);
  return out ? *out : base::ProcessOutput{};
}

// A node program that leaves the mark `name` where $MARKS says.
inline std::string marking_script(const std::string& name) {
  return "#!/usr/bin/env node\nrequire('fs').writeFileSync(process.env.MARKS + '/" + name + "', '')\n";
}

}  // namespace git_test
