#pragma once
// The client side of the engine's three nng sockets (dialed by the client; the engine listens):
// push on qeb_requests.ipc for batch requests, sub on qeb_responses.ipc for this client's deltas
// and every engine event, req on qeb_management.ipc for one-command-one-reply exchanges.
//
// A listener thread ("ambrel-ipc-listener") routes each delta to the channel of the request it
// answers and hands engine events to the event callback. A request ends when all its final deltas
// have arrived, or with a failure delta ("Engine process disconnected.") when the engine goes away
// or the client disconnects: it never waits forever.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/engine/delta.hpp"
#include "ambrel/prompt/error.hpp"
#include "ambrel/engine/payload.hpp"
#include "base/channel.hpp"

namespace ambrel::ipc {

namespace endpoints {
// The folder of the engine's socket files: $AMBREL_IPC_ROOT as given (neither created nor
// tested here), else com.vantorel/ipc in the user's cache folder ($XDG_CACHE_HOME or ~/.cache;
// $XDG_RUNTIME_DIR when there is no home), created private (0700). Never a shared /tmp folder.
error::Result<std::filesystem::path> ipc_root();
error::Result<std::string> request_url();
error::Result<std::string> response_url();
error::Result<std::string> management_url();
}  // namespace endpoints

// Checks that `dir` is a real folder (not a link), owned by this user, with no access for group
// or others. Error kind Io naming the fault.
error::Result<void> check_private_dir(const std::filesystem::path& dir);
// Creates `dir` and its missing parents with mode 0700, then checks it with check_private_dir.
error::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The process id in the upper 32 bits, a random value in the lower 32; never 0.
uint64_t rand_u64();

using EventCallback = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct IpcOptions {
  // How long pushing a batch request may wait for the engine to take it.
  std::chrono::milliseconds send_timeout{10000};
  // How long a dial may keep trying while the engine starts listening (0: one attempt).
  std::chrono::milliseconds dial_timeout{0};
};

class IPCClient {
 public:
  IPCClient();
  explicit IPCClient(EventCallback callback, IpcOptions options = {});
  static std::shared_ptr<IPCClient> with_event_callback(EventCallback callback, IpcOptions options = {});
  ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Takes effect at the next connect.
  void set_event_callback(EventCallback callback);

  // Dials the three sockets and starts the listener.
  error::Result<void> connect();
  // Fails every open request, stops and joins the listener, waits for a send or command in
  // flight, then hands the sockets on to the process's next client (they are never closed, see
  // the source). Safe to call twice.
  void disconnect();

  // 1, 2, 3, ...; never 0.
  uint64_t next_request_id();

  // Sends one batch request; the receiver gets every delta of `request_id` in arrival order and is
  // closed after the last expected final delta (or the failure delta).
  error::Result<std::pair<size_t, base::Receiver<ResponseDelta>>> send_batch_request(
      uint64_t request_id, const std::string& model_id, const std::string& model_path,
      const std::vector<PromptPayload>& prompts);

  // One command, one reply, within `timeout` (sub-millisecond remainder dropped). Commands run one
  // at a time.
  error::Result<nlohmann::json> send_management_command(const nlohmann::json& command,
                                                        std::chrono::steady_clock::duration timeout);
  // The same for a command whose members must go out in the order they were set.
  error::Result<nlohmann::json> send_ordered_management_command(const nlohmann::ordered_json& command,
                                                                std::chrono::steady_clock::duration timeout);

  uint64_t response_channel_id() const;
  size_t active_request_count() const;

  struct Impl;

 private:
  error::Result<nlohmann::json> exchange_management_text(const std::string& text, std::chrono::steady_clock::duration timeout);
  std::shared_ptr<Impl> impl_;
};

}  // namespace ambrel::ipc
