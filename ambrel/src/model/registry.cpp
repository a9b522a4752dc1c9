/*
 * Takes a requested model name to a model the engine has loaded, with one shared entry per
 * canonical id. ensure_loaded drives the path: schedule_model resolves the name and builds the
 * formatter, on a detached thread if a download comes first, await_model sleeps on the entry's
 * notifier, and one caller then sends load_model while others queue as waiters.
 * complete_activation and fail_activation end that step, called from the command's reply, a
 * model_loaded event, a cancellation or a timeout. Entries, aliases, the resolver and the engine
 * client have separate locks, and a Notifier's mutex is taken inside the entries lock, not the
 * other way round.
 */
#include "ambrel/model/registry.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/prompt/formatter.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace ambrel::model {

using error::Kind;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "ambrel::model::registry";


// An integer that fits in 64 signed bits, as its low 32 bits.
std::optional<int32_t> capability_int(const nlohmann::json& v) {
  // Negative numbers take this branch, since the JSON parser stores non-negative integers as
  // unsigned. Going through uint32_t keeps the low bits: -1 stays -1, and on the next branch
  // 4294967297, which is 2^32 + 1, becomes 1.
  if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(v.get<int64_t>()));
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int32_t>(static_cast<uint32_t>(v.get<uint64_t>()));
  return std::nullopt;
}

error::Result<ModelInfo> not_ready(std::string text) { return error::fail(Kind::ModelNotReady, {text}); }

// Flattens the formatter's error to its display text, the form in which an entry stores a failure.
std::expected<std::shared_ptr<const formatter::ChatFormatter>, std::string> make_formatter(const fs::path& folder) {
  auto f = formatter::ChatFormatter::create(folder);
  if (!f) return std::unexpected(f.error().display());
  return std::move(*f);
}
}  // namespace

std::string_view to_string(ModelLoadState s) {
  switch (s) {
    case ModelLoadState::IDLE: return "IDLE";
    case ModelLoadState::DOWNLOADING: return "DOWNLOADING";
    case ModelLoadState::LOADING: return "LOADING";
    case ModelLoadState::ACTIVATING: return "ACTIVATING";
    case ModelLoadState::READY: return "READY";
    case ModelLoadState::FAILED: return "FAILED";
  }
  // Reached only if s holds a value outside the enumerators, which a cast can produce; without it
  // such a call would run off the end of the function.
  return "FAILED";
}

uint64_t Notifier::generation() const {
  std::lock_guard lk(mu_);
  return generation_;
}

// The counter moves under the mutex, so a waiter either sees the new value when it tests or is
// already asleep when the notification comes. Notifying after the unlock lets a woken thread take
// the mutex at once.
void Notifier::fire() {
  {
    std::lock_guard lk(mu_);
    ++generation_;
  }
  cv_.notify_all();
}

// Returns true once the counter differs from seen, at once if it already does: with seen 3 and one
// fire since, it is 4 and nothing sleeps. False means the deadline passed or stop was requested,
// and the caller has to ask the token which it was.
bool Notifier::wait_past(uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop) const {
  std::unique_lock lk(mu_);
  return cv_.wait_until(lk, stop, deadline, [&] { return generation_ != seen; });
}

ModelRegistry::ModelRegistry(ModelResolver resolver, RegistryOptions options)
    : options_(std::move(options)), resolver_(std::move(resolver)) {}

error::Result<std::shared_ptr<ModelRegistry>> ModelRegistry::create(RegistryOptions options) {
  auto resolver = ModelResolver::create(options.hub);
  if (!resolver) return std::unexpected(resolver.error());
  return std::make_shared<ModelRegistry>(std::move(*resolver), std::move(options));
}

void ModelRegistry::set_ipc_client(std::shared_ptr<ipc::IPCClient> client) {
  std::shared_ptr<ipc::IPCClient> old;
  {
    std::unique_lock lk(ipc_mu_);
    // send_load_model_command works on its own copy of the pointer, so a command already under way
    // finishes on the client it started with.
    old = std::exchange(ipc_client_, std::move(client));
  }
  // The previous client (if this was its last holder) disconnects outside the lock.
}

// An exact, case-sensitive match on a canonical id wins over the lower-cased aliases. The two
// locks are taken in turn and never together. schedule_model records aliases before it creates the
// entry, so the id returned may have no entry yet and callers must look it up again.
std::expected<std::string, std::string> ModelRegistry::canonicalize(const std::string& id) const {
  {
    std::shared_lock lk(models_->mu);
    if (models_->entries.contains(id)) return id;
  }
  {
    std::shared_lock lk(aliases_mu_);
    if (auto it = aliases_.find(lower_id(id)); it != aliases_.end()) return it->second;
  }
  return std::unexpected(fmt::format("Model '{}' not found in registry", id));
}

std::optional<ModelInfo> ModelRegistry::get_if_ready(const std::string& id) const {
  auto c = canonicalize(id);
  if (!c) return std::nullopt;
  std::shared_lock lk(models_->mu);
  auto it = models_->entries.find(*c);
  if (it == models_->entries.end() || it->second.state != ModelLoadState::READY) return std::nullopt;
  // The info is copied while the lock is held, so later changes to the entry do not reach the
  // caller's copy.
  return it->second.info;
}

std::optional<ModelLoadState> ModelRegistry::state_of(const std::string& canonical_id) const {
  std::shared_lock lk(models_->mu);
  auto it = models_->entries.find(canonical_id);
  if (it == models_->entries.end()) return std::nullopt;
  return it->second.state;
}

// A single integer becomes a list of one, and array elements that are not usable integers are
// dropped. For example {"a": 5, "b": [1, "x", 2], "c": "z"} gives a = [5] and b = [1, 2], with no
// c. An array without any integers still keeps its key, with an empty list.
CapabilityMap ModelRegistry::convert_capabilities(const nlohmann::json& object) {
  CapabilityMap out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (auto one = capability_int(*it)) {
      out.emplace_back(it.key(), std::vector<int32_t>{*one});
    } else if (it->is_array()) {
      std::vector<int32_t> list;
      for (const auto& e : *it) {
        if (auto v = capability_int(e)) list.push_back(*v);
      }
      out.emplace_back(it.key(), std::move(list));
    }
  }
  return out;
}

// Follows data, load_model, capabilities. A missing or mistyped level gives nullopt, which
// complete_activation takes as "leave the info alone", while an empty object gives an empty map
// that replaces what was there.
std::optional<CapabilityMap> ModelRegistry::parse_capabilities(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  auto load = data->find("load_model");
  if (load == data->end() || !load->is_object()) return std::nullopt;
  auto caps = load->find("capabilities");
  if (caps == load->end() || !caps->is_object()) return std::nullopt;
  return convert_capabilities(*caps);
}

std::expected<fs::path, std::string> download_model(const HubClient& hub, const std::string& repo) {
  base::log::info(kTarget, "Downloading model from HuggingFace: {}", repo);
  // config.json is the one named file that must exist, so it is asked for first and a bad repo
  // name fails before anything else is tried.
  if (auto c = hub.get(repo, "config.json"); !c) return std::unexpected(fmt::format("Failed to download config.json: {}", c.error()));
  auto snapshot = hub.get(repo, ".");
  if (!snapshot) return std::unexpected(fmt::format("Failed to access repo: {}", snapshot.error()));
  fs::path folder = *snapshot;
  // Asking for "." can yield a path that ends in it: "/hub/snap/." is cut back to "/hub/snap". The
  // next check refuses an empty path or a bare root as a model folder.
  if (folder.filename() == ".") folder = folder.parent_path();
  if (folder.empty() || folder == folder.root_path()) return std::unexpected(std::string("Invalid cache path"));
  for (const char* optional : {"tokenizer.json", "tokenizer_config.json", "special_tokens_map.json", "generation_config.json"}) {
    if (auto f = hub.get(repo, optional); !f) base::log::debug(kTarget, "Optional file {} not found: {}", optional, f.error());
  }
  base::log::info(kTarget, "Model downloaded to {}", base::debug_quoted(folder.string()));
  return folder;
}

// Returns the entry's state and canonical id. Only a failed resolution is an error here; a
// formatter failure comes back as the state FAILED with its text in the entry.
std::expected<std::pair<ModelLoadState, std::string>, std::string> ModelRegistry::schedule_model(const std::string& requested_id) {
  error::Result<ResolvedModel> resolved;
  {
    // resolve reads and fills the resolver's cache, which has no lock of its own, so callers take
    // turns.
    std::lock_guard lk(resolver_mu_);
    resolved = resolver_.resolve(requested_id);
  }
  if (!resolved) return std::unexpected(resolved.error().display());
  const std::string c = resolved->canonical_id;
  {
    std::unique_lock lk(aliases_mu_);
    // The newest request decides where its own spelling points, but an existing alias for the
    // canonical id is kept. Requesting "./M" that resolves to "org/M" records "./m" and "org/m",
    // both leading to "org/M".
    aliases_[lower_id(requested_id)] = c;
    aliases_.try_emplace(lower_id(c), c);
  }
  std::unique_lock lk(models_->mu);
  ModelEntry& e = models_->entries[c];
  // A FAILED model is tried again: a failure may have been passing (engine, network, time-out).
  if (e.state != ModelLoadState::IDLE && e.state != ModelLoadState::FAILED) return std::pair{e.state, c};
  e.error.reset();
  e.info.reset();
  e.resolved = *resolved;
  // A fresh notifier marks this attempt. The download thread compares it with the entry's current
  // one to learn whether it has been superseded, and callers still waiting on an older attempt
  // keep the older notifier.
  e.notifier = std::make_shared<Notifier>();
  e.waiters.clear();
  if (resolved->source != kSourceHfCache && resolved->source != kSourceLocal) {
    e.state = ModelLoadState::DOWNLOADING;
    const std::string repo = resolved->hf_repo.value_or(c);
    // The thread captures the entry table, notifier and hub client by value and nothing of the
    // registry itself, so it can go on after the registry is gone.
    std::thread([models = models_, notifier = e.notifier, hub = resolver_.hub(), repo, c] {
      auto folder = download_model(hub, repo);
      // The lock is taken only after the download, so other models stay usable while the files
      // arrive.
      std::unique_lock wl(models->mu);
      ModelEntry& entry = models->entries[c];
      // A download that a later scheduling has superseded leaves the entry alone.
      if (entry.notifier == notifier) {
        if (!folder) {
          entry.error = fmt::format("Download failed: {}", folder.error());
          entry.state = ModelLoadState::FAILED;
        } else {
          if (entry.resolved) {
            entry.resolved->model_path = *folder;
            entry.resolved->source = std::string(kSourceHfCache);
          }
          auto f = make_formatter(*folder);
          if (!f) {
            entry.error = fmt::format("Failed to create formatter: {}", f.error());
            entry.state = ModelLoadState::FAILED;
          } else {
            entry.info = ModelInfo{c, base::utf8_lossy(folder->native()), std::move(*f), std::nullopt};
            // LOADING means the folder and formatter are ready but the engine has not been asked
            // yet; ensure_loaded makes that request.
            entry.state = ModelLoadState::LOADING;
          }
        }
      }
      // Fired on every outcome, even for a superseded attempt, because callers may still be
      // sleeping on this notifier. It comes after the entry is written, so a woken caller that
      // then takes the lock reads the result.
      notifier->fire();
    }).detach();
    return std::pair{ModelLoadState::DOWNLOADING, c};
  }
  // The files are already on disk, so the state is LOADING or FAILED before this call returns and
  // await_model has nothing to wait for.
  auto f = make_formatter(resolved->model_path);
  if (!f) {
    e.error = f.error();
    e.state = ModelLoadState::FAILED;
  } else {
    e.info = ModelInfo{c, base::utf8_lossy(resolved->model_path.native()), std::move(*f), std::nullopt};
    e.state = ModelLoadState::LOADING;
  }
  e.notifier->fire();
  return std::pair{e.state, c};
}

// Waits for one change out of DOWNLOADING or ACTIVATING, not for READY: after a download the
// snapshot normally says LOADING. In other states it returns at once. A FAILED model is a
// successful result here, with the reason in the snapshot.
std::expected<ModelSnapshot, std::string> ModelRegistry::await_model(const std::string& id, std::stop_token stop) {
  auto c = canonicalize(id);
  if (!c) return std::unexpected(c.error());
  std::shared_ptr<Notifier> notifier;
  uint64_t seen = 0;
  ModelLoadState waiting_in = ModelLoadState::IDLE;
  {
    std::shared_lock lk(models_->mu);
    auto it = models_->entries.find(*c);
    if (it == models_->entries.end()) return std::unexpected(fmt::format("Model '{}' has not been scheduled", id));
    const ModelEntry& e = it->second;
    if (e.state != ModelLoadState::DOWNLOADING && e.state != ModelLoadState::ACTIVATING)
      return ModelSnapshot{e.state, e.info, e.error};
    // Registered under the lock: a change made after it is released cannot be missed.
    notifier = e.notifier;
    seen = notifier->generation();
    waiting_in = e.state;
  }
  const auto limit = waiting_in == ModelLoadState::DOWNLOADING ? options_.download_timeout : options_.activation_timeout;
  if (!notifier->wait_past(seen, std::chrono::steady_clock::now() + limit, stop)) {
    // A cancelled caller leaves the entry untouched, so others waiting on the same download carry
    // on. A timeout, by contrast, marks the entry FAILED for everyone.
    if (stop.stop_requested()) return std::unexpected(fmt::format("Request for model '{}' was cancelled", *c));
    const std::string text = waiting_in == ModelLoadState::DOWNLOADING
                                 ? fmt::format("Timed out waiting for model '{}' to download", *c)
                                 : fmt::format("Timed out waiting for model '{}' to load", *c);
    fail_activation(*c, text);
    return std::unexpected(text);
  }
  // The wake-up carries no data, so the entry is looked up again for its present state.
  std::shared_lock lk(models_->mu);
  auto it = models_->entries.find(*c);
  if (it == models_->entries.end()) return std::unexpected(fmt::format("Model '{}' not found", *c));
  return ModelSnapshot{it->second.state, it->second.info, it->second.error};
}

// Blocks until the model is READY and returns its info, or turns any failure into ModelNotReady.
// The download and the activation are timed separately, so the whole call can last longer than
// either limit.
error::Result<ModelInfo> ModelRegistry::ensure_loaded(const std::string& requested_id, std::stop_token stop) {
  // A model already READY under this exact name or alias: scheduling would change nothing (its
  // aliases are recorded and its entry is left alone), so its info is the answer.
  if (auto ready = get_if_ready(requested_id)) return std::move(*ready);
  auto scheduled = schedule_model(requested_id);
  if (!scheduled) return not_ready(scheduled.error());
  const std::string c = scheduled->second;
  auto snap = await_model(c, stop);
  if (!snap) return not_ready(snap.error());
  if (snap->state == ModelLoadState::READY) {
    if (!snap->info) return not_ready("Model ready but info missing");
    return std::move(*snap->info);
  }
  if (snap->state == ModelLoadState::FAILED) return not_ready(snap->error.value_or(fmt::format("Model '{}' failed to load", c)));
  if (!snap->info) return not_ready(fmt::format("Model '{}' info missing", c));
  const ModelInfo info = std::move(*snap->info);
  {
    // Another caller may have finished the activation since the snapshot was taken, and then there
    // is nothing left to send.
    std::shared_lock lk(models_->mu);
    auto it = models_->entries.find(c);
    if (it != models_->entries.end() && it->second.state == ModelLoadState::READY) {
      if (!it->second.info) return not_ready("Ready but no info");
      return *it->second.info;
    }
  }
  auto [tx, rx] = base::make_oneshot<ActivationOutcome>();
  bool activator = false;
  {
    // Testing and changing the state under one exclusive lock picks a single activator. If A and B
    // both saw LOADING, A gets here first, sets ACTIVATING and will send the command; B then finds
    // ACTIVATING and only queues its sender. One completion answers both.
    std::unique_lock lk(models_->mu);
    auto it = models_->entries.find(c);
    if (it == models_->entries.end()) return not_ready(fmt::format("Model '{}' not in registry", c));
    ModelEntry& e = it->second;
    switch (e.state) {
      case ModelLoadState::ACTIVATING: e.waiters.push_back(std::move(tx)); break;
      case ModelLoadState::READY: tx.send(std::nullopt); break;
      case ModelLoadState::FAILED: tx.send(e.error.value_or(fmt::format("Model '{}' failed to load", c))); break;
      default:
        e.state = ModelLoadState::ACTIVATING;
        // Queued before the command goes out, so even an immediate answer from the engine finds
        // this waiter.
        e.waiters.push_back(std::move(tx));
        activator = true;
        break;
    }
  }
  if (activator) {
    // Must run with the entries lock released: the reply may lead straight to complete_activation
    // or fail_activation, which lock it themselves.
    if (auto sent = send_load_model_command(requested_id, c, info); !sent) return not_ready(sent.error());
  }
  auto outcome = rx.recv(options_.activation_timeout, stop);
  if (!outcome) {
    if (outcome.error() == base::RecvError::Closed) return not_ready(fmt::format("Activation channel closed for '{}'", c));
    if (outcome.error() == base::RecvError::Stopped) {
      const std::string text = fmt::format("Activation of model '{}' was cancelled", c);
      // Only the activator's cancellation ends the shared activation. A queued caller that gives
      // up leaves the others waiting.
      if (activator) fail_activation(c, text);
      return not_ready(text);
    }
    const std::string text = fmt::format("Timed out waiting for model '{}' to load", c);
    fail_activation(c, text);
    return not_ready(text);
  }
  // The outcome has two layers: the receive itself succeeded, and inside it a text means failure
  // while nullopt means loaded.
  if (*outcome) return not_ready(**outcome);
  // The info is read afresh because the copy taken earlier predates the capabilities the engine
  // reported.
  if (auto ready = get_if_ready(c)) return std::move(*ready);
  return not_ready(fmt::format("Model '{}' failed to activate", c));
}

// Success means the engine took the command, not that the model is loaded. An "ok" reply completes
// the activation here; "accepted" leaves the entry ACTIVATING until handle_model_loaded is called.
std::expected<void, std::string> ModelRegistry::send_load_model_command(const std::string& requested_id,
                                                                        const std::string& canonical_id,
                                                                        const ModelInfo& info) {
  std::shared_ptr<ipc::IPCClient> client;
  {
    std::shared_lock lk(ipc_mu_);
    client = ipc_client_;
  }
  // Every way out other than success answers the waiters, so none of them is left hanging.
  auto give_up = [&](std::string text) {
    fail_activation(canonical_id, text);
    return std::unexpected(std::move(text));
  };
  if (!client) return give_up("IPC client not set");
  nlohmann::ordered_json cmd;
  cmd["type"] = "load_model";
  cmd["requested_id"] = requested_id;
  cmd["canonical_id"] = canonical_id;
  cmd["model_path"] = info.model_path;
  cmd["wait_for_completion"] = false;
  auto reply = client->send_ordered_management_command(cmd, options_.load_timeout);
  if (!reply) return give_up(fmt::format("Failed to send load_model command: {}", reply.error().display()));
  const nlohmann::json& r = *reply;
  // A status that is missing or not a string matches neither case below and is handled as a
  // rejection.
  const std::string status = r.is_object() && r.contains("status") && r["status"].is_string() ? r["status"].get<std::string>() : "";
  if (status == "ok") {
    complete_activation(canonical_id, parse_capabilities(r));
    return {};
  }
  if (status == "accepted") {
    base::log::debug(kTarget, "Model '{}' activation accepted, waiting for model_loaded event", canonical_id);
    return {};
  }
  const std::string reason = r.is_object() && r.contains("message") && r["message"].is_string() ? r["message"].get<std::string>()
                                                                                                 : "unknown error";
  fail_activation(canonical_id, fmt::format("Engine rejected load_model: {}", reason));
  return std::unexpected(fmt::format("Engine rejected load_model for '{}': {}", requested_id, reason));
}

// Wakes two groups: await_model callers through the notifier and ensure_loaded callers through
// their one-shot senders. State and capabilities are set first and the lock is held throughout, so
// whoever wakes reads the finished entry. An unknown id is ignored.
void ModelRegistry::complete_activation(const std::string& canonical_id, std::optional<CapabilityMap> capabilities) {
  std::unique_lock lk(models_->mu);
  auto it = models_->entries.find(canonical_id);
  if (it == models_->entries.end()) return;
  ModelEntry& e = it->second;
  if (capabilities && e.info) e.info->capabilities = std::move(capabilities);
  e.state = ModelLoadState::READY;
  e.notifier->fire();
  for (auto& w : e.waiters) w.send(std::nullopt);
  e.waiters.clear();
}

// The text goes to the waiters and also stays in the entry, where await_model snapshots pick it up
// until schedule_model starts a new attempt and clears it.
void ModelRegistry::fail_activation(const std::string& canonical_id, const std::string& text) {
  std::unique_lock lk(models_->mu);
  auto it = models_->entries.find(canonical_id);
  if (it == models_->entries.end()) return;
  ModelEntry& e = it->second;
  e.state = ModelLoadState::FAILED;
  e.error = text;
  e.notifier->fire();
  for (auto& w : e.waiters) w.send(text);
  e.waiters.clear();
}

// Replaces the whole map instead of merging, and changes neither the state nor the notifier. An
// entry that has no info yet is left as it is.
void ModelRegistry::update_capabilities(const std::string& model_id, CapabilityMap capabilities) {
  auto c = canonicalize(model_id);
  if (!c) {
    base::log::warn(kTarget, "Received capabilities for unknown model '{}'", model_id);
    return;
  }
  std::unique_lock lk(models_->mu);
  auto it = models_->entries.find(*c);
  if (it != models_->entries.end() && it->second.info) it->second.info->capabilities = std::move(capabilities);
}

void ModelRegistry::handle_model_loaded(const nlohmann::json& payload) {
  if (!payload.is_object() || !payload.contains("model_id") || !payload["model_id"].is_string()) {
    base::log::warn(kTarget, "Received model_loaded event without model_id");
    return;
  }
  const std::string model_id = payload["model_id"].get<std::string>();
  if (auto caps = payload.find("capabilities"); caps != payload.end() && caps->is_object()) {
    CapabilityMap map = convert_capabilities(*caps);
    // Capabilities go in before complete_activation sets READY, so woken callers see them. An
    // empty map is skipped so that it cannot wipe out values already held.
    if (!map.empty()) update_capabilities(model_id, std::move(map));
  }
  std::string id = model_id;
  if (auto c = canonicalize(model_id)) {
    id = *c;
  } else {
    base::log::debug(kTarget, "Model '{}' not found in alias cache, using as-is", model_id);
  }
  complete_activation(id, std::nullopt);
}

}  // namespace ambrel::model
