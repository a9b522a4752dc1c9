#pragma once
// The local engine client's record of its models. Requested identifiers map to one canonical id
// per model; each model's entry says where it stands (`ModelLoadState`), holds what requests need
// (`ModelInfo`: folder and chat formatter) and lets any number of concurrent requests wait for
// one download and one engine `load_model` command.
//
// Every wait is bounded: the download, the engine's reply and the "model_loaded" event that
// follows an "accepted" reply. An activation that fails in any way (rejected, no IPC client, send
// failure, time-out, a waiter giving up) marks the model FAILED and answers every waiter; the next
// request for a FAILED model schedules it afresh.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ambrel/model/resolver.hpp"
#include "ambrel/prompt/error.hpp"
#include "base/channel.hpp"

namespace ambrel::formatter {
class ChatFormatter;
}
namespace ambrel::ipc {
class IPCClient;
}

namespace ambrel::model {

// Capability name to its integers, in the order the engine wrote them.
using CapabilityMap = std::vector<std::pair<std::string, std::vector<int32_t>>>;

enum class ModelLoadState : uint8_t { IDLE, DOWNLOADING, LOADING, ACTIVATING, READY, FAILED };
std::string_view to_string(ModelLoadState s);

struct ModelInfo {
  std::string canonical_id;
  std::string model_path;
  std::shared_ptr<const formatter::ChatFormatter> formatter;
  std::optional<CapabilityMap> capabilities;
};

// Wakes every thread waiting at the moment it fires; remembers only how often it fired.
class Notifier {
 public:
  uint64_t generation() const;
  void fire();
  // True when it fired after `seen`; false at the deadline or when stopped.
  bool wait_past(uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  uint64_t generation_ = 0;
};

// none: the activation succeeded; a text: why it failed.
using ActivationOutcome = std::optional<std::string>;

struct ModelEntry {
  ModelLoadState state = ModelLoadState::IDLE;
  std::optional<ModelInfo> info;
  std::optional<std::string> error;
  std::optional<ResolvedModel> resolved;
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::vector<base::OneShotSender<ActivationOutcome>> waiters;
};

struct ModelSnapshot {
  ModelLoadState state = ModelLoadState::IDLE;
  std::optional<ModelInfo> info;
  std::optional<std::string> error;
};

struct RegistryOptions {
  HubOptions hub;
  // The engine's reply to "load_model".
  std::chrono::milliseconds load_timeout{30'000};
  // The "model_loaded" event after an "accepted" reply.
  std::chrono::milliseconds activation_timeout{std::chrono::minutes(10)};
  // A model's download (configuration and tokenizer files).
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
};

class ModelRegistry {
 public:
  static error::Result<std::shared_ptr<ModelRegistry>> create(RegistryOptions options = {});

  void set_ipc_client(std::shared_ptr<ipc::IPCClient> client);
  std::expected<std::string, std::string> canonicalize(const std::string& id) const;
  std::optional<ModelInfo> get_if_ready(const std::string& id) const;
  static std::optional<CapabilityMap> parse_capabilities(const nlohmann::json& reply);
  // Integers (low 32 bits) and arrays of them; other members dropped.
  static CapabilityMap convert_capabilities(const nlohmann::json& object);

  // The model's information once the engine has it loaded; ModelNotReady with the reason.
  error::Result<ModelInfo> ensure_loaded(const std::string& requested_id, std::stop_token stop = {});

  std::expected<std::pair<ModelLoadState, std::string>, std::string> schedule_model(const std::string& requested_id);
  std::expected<ModelSnapshot, std::string> await_model(const std::string& id, std::stop_token stop = {});
  std::expected<void, std::string> send_load_model_command(const std::string& requested_id,
                                                           const std::string& canonical_id, const ModelInfo& info);
  void complete_activation(const std::string& canonical_id, std::optional<CapabilityMap> capabilities);
  void fail_activation(const std::string& canonical_id, const std::string& text);
  void handle_model_loaded(const nlohmann::json& payload);
  void update_capabilities(const std::string& model_id, CapabilityMap capabilities);

  // The state of a model's entry (exact canonical id), for diagnostics.
  std::optional<ModelLoadState> state_of(const std::string& canonical_id) const;
  const RegistryOptions& options() const { return options_; }

  struct Models {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, ModelEntry> entries;
  };

  explicit ModelRegistry(ModelResolver resolver, RegistryOptions options);

 private:
  RegistryOptions options_;
  std::shared_ptr<Models> models_ = std::make_shared<Models>();
  mutable std::mutex resolver_mu_;
  ModelResolver resolver_;
  mutable std::shared_mutex aliases_mu_;
  std::unordered_map<std::string, std::string> aliases_;
  mutable std::shared_mutex ipc_mu_;
  std::shared_ptr<ipc::IPCClient> ipc_client_;
};

// The body of a model download: config.json, the snapshot folder, then the optional tokenizer
// files. The snapshot folder, or a text saying what failed.
std::expected<std::filesystem::path, std::string> download_model(const HubClient& hub, const std::string& repo);

}  // namespace ambrel::model
