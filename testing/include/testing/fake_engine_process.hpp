#pragma once
// Starts the fake engine program the way the real engine is started (no arguments, its socket
// folder in AMBREL_IPC_ROOT, its script in FAKE_QEB_SCRIPT, its output in `dir`/engine.log) and
// waits until it says its three sockets listen. Header-only.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/process.hpp"

namespace testing_support {

inline base::Process start_fake_engine(const std::filesystem::path& exe, const std::filesystem::path& dir,
                                       const std::filesystem::path& script) {
  base::ProcessOptions o;
  o.argv = {exe.string()};
  o.env_set = {{"AMBREL_IPC_ROOT", dir.string()}, {"FAKE_QEB_SCRIPT", script.string()}};
  o.stdout_mode = base::Stdio::File;
  o.stdout_file = dir / "engine.log";
  o.stderr_to_stdout = true;
  auto p = base::Process::spawn(o);
  if (!p) throw std::runtime_error(p.error().message);
  // Dialing before the engine listens only makes nng retry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream log(dir / "engine.log");
    std::string line;
    if (std::getline(log, line) && line.find("listening") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::move(*p);
}

}  // namespace testing_support
