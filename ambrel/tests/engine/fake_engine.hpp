#pragma once
// Starts the fake engine the way the real one is started (QEB_LOCAL_BUILD names the build folder,
// the program runs without arguments with AMBREL_IPC_ROOT naming its socket folder) and connects
// an IPC client to it.
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ambrel/engine/engine_exe.hpp"
#include "ambrel/engine/ipc_client.hpp"
#include "base/channel.hpp"
#include "base/process.hpp"
#include "testing/fake_engine_process.hpp"
#include "testing/temp_dir.hpp"

namespace engine_test {

using namespace std::chrono_literals;

struct EngineEvent {
  std::string name;
  nlohmann::json payload;
};

class FakeEngine {
 public:
  explicit FakeEngine(const nlohmann::json& script) {
    ::setenv("QEB_LOCAL_BUILD", (std::string(KIVO_BINARY_DIR) + "/testing/programs/fake_engine").c_str(), 1);
    auto exe = ambrel::engine::local_build_executable();
    if (!exe) throw std::runtime_error("fake engine not built");
    std::ofstream(dir_ / "script.json") << script.dump();
    process_ = testing_support::start_fake_engine(*exe, dir_.path(), dir_ / "script.json");
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  base::Process& process() { return process_; }

  // A client connected to this engine, after its first heartbeat has come through.
  std::shared_ptr<ambrel::ipc::IPCClient> connect() {
    ::setenv("AMBREL_IPC_ROOT", dir_.path().c_str(), 1);
    auto [tx, rx] = base::make_channel<EngineEvent>();
    events_ = std::move(rx);
    auto client = ambrel::ipc::IPCClient::with_event_callback(
        [tx = tx](const std::string& name, const nlohmann::json& payload) mutable {
          tx.try_send(EngineEvent{name, payload});
        },
        ambrel::ipc::IpcOptions{std::chrono::milliseconds(5000), std::chrono::milliseconds(10000)});
    auto ok = client->connect();
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().display());
    for (;;) {
      auto ev = events_.recv(20s);
      if (!ev) {
        ADD_FAILURE() << "no heartbeat from the fake engine";
        break;
      }
      if (ev->name == "telemetry") break;
      pending_.push_back(std::move(*ev));
    }
    return client;
  }

  // Next engine event other than telemetry.
  std::optional<EngineEvent> next_event(std::chrono::milliseconds timeout) {
    if (!pending_.empty()) {
      EngineEvent e = std::move(pending_.front());
      pending_.erase(pending_.begin());
      return e;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      auto ev = events_.recv(deadline - now);
      if (!ev) return std::nullopt;
      if (ev->name != "telemetry") return std::move(*ev);
    }
  }

 private:
  testing_support::TempDir dir_;
  base::Process process_;
  base::Receiver<EngineEvent> events_;
  std::vector<EngineEvent> pending_;
};

inline ambrel::ipc::PromptPayload prompt(std::string text) {
  ambrel::ipc::PromptPayload p;
  p.text = std::move(text);
  return p;
}

}  // namespace engine_test
