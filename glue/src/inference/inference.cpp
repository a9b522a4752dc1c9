// Model inference for the application: the client over the application's credential callbacks,
// streamed requests, the local engine's connection and the model listings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "ambrel/engine/response_events.hpp"
#include "base/text.hpp"
#include "common/call.hpp"
#include "common/db.hpp"
#include "core/db/roster/compute.hpp"
#include "core/halvory/halvory.hpp"
#include "core/inference/ambrel.hpp"
#include "core/inference/client.hpp"
#include "core/inference/credentials.hpp"
#include "glue/core_start.hpp"
#include "inference/client_slot.hpp"
#include "inference/request_json.hpp"
#include "party/streams.hpp"

namespace inf = kivo::inference;

namespace glue::inference_slot {

namespace {

// Keys kept by the application (its keychain), asked for through its two callbacks, on whichever
// core thread needs a key.
class CallbackCredentialStore final : public inf::CredentialStore {
 public:
  CallbackCredentialStore(GlueCredentialGetCallback get, GlueCredentialSetCallback set) : get_(get), set_(set) {}

  std::optional<std::string> get(std::string_view provider) const override {
    char* value = get_(std::string(provider).c_str());
    if (!value) return std::nullopt;
    std::string text = base::utf8_lossy(value);
    std::free(value);
    if (text.empty()) return std::nullopt;
    return text;
  }
  inf::InferenceResult<void> set(std::string_view provider, std::string key) override {
    if (!set_(std::string(provider).c_str(), key.c_str())) return std::unexpected(inf::InferenceError::internal("Failed to store credential in Keychain"));
    return {};
  }
  inf::InferenceResult<void> remove(std::string_view provider) override {
    if (!set_(std::string(provider).c_str(), "")) return std::unexpected(inf::InferenceError::internal("Failed to remove credential from Keychain"));
    return {};
  }
  // The application's keychain cannot be listed through the two callbacks.
  std::vector<std::string> list_configured() const override { return {}; }

 private:
  GlueCredentialGetCallback get_;
  GlueCredentialSetCallback set_;
};

// The core's local engine as the client sees it, looked up at each use: the client may be made
// before glue_init, and the engine is the core's.
class CoreLocalEngine final : public inf::LocalEngine {
 public:
  bool is_connected() const override {
    auto engine = current();
    return engine && engine->is_connected();
  }
  inf::InferenceResult<inf::InferenceStream> stream(const inf::InferenceRequest& request, std::stop_token stop) override {
    auto engine = current();
    if (!engine) return std::unexpected(inf::InferenceError::backend_unavailable("QEB not connected"));
    return engine->stream(request, stop);
  }
  static std::shared_ptr<inf::AmbrelProvider> current() {
    auto core = glue::core();
    return core ? (*core)->local_engine() : nullptr;
  }
};

struct Slot {
  std::mutex mu;
  std::shared_ptr<const inf::InferenceClient> client;
};

Slot& slot() {
  static Slot* const s = new Slot();
  return *s;
}

}  // namespace

std::shared_ptr<const inf::InferenceClient> client() {
  std::lock_guard lock(slot().mu);
  return slot().client;
}

std::shared_ptr<inf::AmbrelProvider> local_engine() { return CoreLocalEngine::current(); }

// Installs the client unless one is there; true when this call installed it.
static bool install(std::shared_ptr<const inf::InferenceClient> client) {
  std::lock_guard lock(slot().mu);
  if (slot().client) return false;
  slot().client = std::move(client);
  return true;
}

}  // namespace glue::inference_slot

namespace {

using glue::inference_slot::kNotInitialized;

std::string error_event(std::string_view message) {
  nlohmann::ordered_json e;
  e["type"] = "error";
  e["error"] = {{"message", message}, {"type", "inference_error"}};
  return e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs one request to its end: every response event, then exactly one of "Done", an error event
// (the stream's error, a stream that ended without its final event) or "Cancelled".
void run_inference(std::shared_ptr<const inf::InferenceClient> client, inf::InferenceRequest request, std::stop_token stop,
                   glue::streams::Sink sink) {
  namespace rs = ambrel::client::responses;
  auto stream = client->stream(std::move(request), stop);
  if (!stream) {
    sink.deliver(error_event(stop.stop_requested() ? "Cancelled" : stream.error().to_string()), true);
    return;
  }
  // Some wire formats end after the response's own last event without a separate end marker;
  // such a stream still ends with "Done". One that stops before that has failed.
  bool response_ended = false;
  while (!sink.ended()) {
    auto item = stream->next(stop);
    if (stop.stop_requested()) return sink.deliver(error_event("Cancelled"), true);
    if (!item) {
      if (response_ended) return sink.deliver(rs::to_json_text(rs::ResponseEvent{rs::Done{}}), true);
      return sink.deliver(error_event("Inference stream ended without a final event"), true);
    }
    if (!*item) return sink.deliver(error_event(item->error().to_string()), true);
    const auto& event = **item;
    response_ended = response_ended || std::holds_alternative<rs::ResponseCompletedEvent>(event) ||
                     std::holds_alternative<rs::ResponseFailedEvent>(event) || std::holds_alternative<rs::ResponseIncompleteEvent>(event);
    sink.deliver(rs::to_json_text(event), std::holds_alternative<rs::Done>(event));
  }
}

// Where and under which account a provider's models are listed: the way its agents reach it.
struct ListingRoute {
  std::string account;              // the key's account; unused when keyless
  std::optional<std::string> base;  // none: the account's configured base
  bool keyless = false;
};

// A local engine of the catalog: the compute target the user connected for it (the newest), keyless
// when the target takes no key. A cloud provider with an active access mode: the key stored under
// the mode's id, sent to where the mode is reached (the user's target of that mode, else the mode's
// default base address) when either is given (the client
// still sends a key only over https or to a loopback host, and only to a provider's configured
// bases where it has any). Any other provider: its own id and configured base.
kivo::HvExpected<ListingRoute> listing_route(const std::string& provider) {
  namespace store = kivo::db::roster;
  auto routed = glue::with_db([&](kivo::db::KivoDb& db) -> kivo::HvExpected<ListingRoute> {
    ListingRoute route{provider, std::nullopt, false};
    auto found = store::get_compute_provider(db, provider);
    if (!found) return std::unexpected(found.error());
    if (!*found) return route;
    if (base::ascii_lower(base::trim_unicode((*found)->category)) == "local") {
      auto modes = store::list_access_modes(db, provider);
      if (!modes) return std::unexpected(modes.error());
      auto targets = store::list_compute_targets(db);
      if (!targets) return std::unexpected(targets.error());
      for (const auto& t : *targets) {
        const auto mode = std::ranges::find_if(*modes, [&](const auto& m) { return t.access_mode_id == m.id; });
        if (mode == modes->end() || !t.base_url) continue;
        route.base = store::with_port(*t.base_url, t.port);
        route.keyless = base::ascii_lower(base::trim_unicode(t.auth_type)) == "none";
        route.account = t.credential_provider.value_or(mode->id);
        return route;
      }
      return kivo::hv_message(fmt::format("No compute target connected for provider {}", provider));
    }
    auto mode = store::get_active_access_mode(db, provider);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode) return route;
    route.account = (*mode)->id;
    auto base = store::access_mode_base_url(db, **mode);
    if (!base) return std::unexpected(base.error());
    route.base = std::move(*base);
    return route;
  });
  if (!routed) return std::unexpected(routed.error());
  return std::move(*routed);
}

// The checks shared by the local-engine calls: the client, then the core.
bool engine_preconditions() {
  if (!glue::inference_slot::client()) return glue::fail(false, kNotInitialized);
  if (auto core = glue::core(); !core) return glue::fail(false, "Runtime error: " + core.error().to_string());
  return true;
}

}  // namespace

extern "C" {

bool glue_inference_init(GlueCredentialGetCallback get, GlueCredentialSetCallback set) {
  return glue::call("glue_inference_init", false, [&]() -> bool {
    if (!get || !set) return glue::fail(false, "Failed to create inference client: credential callback is null");
    auto credentials = std::make_shared<glue::inference_slot::CallbackCredentialStore>(get, set);
    inf::ClientSettings settings;
    // The user's Base URL of a provider, read where the core's database is at each request.
    settings.providers.user_base = [](std::string_view provider) -> std::optional<std::string> {
      auto core = glue::core();
      if (!core) return std::nullopt;
      return kivo::db::roster::user_base_reader((*core)->db_pool())(provider);
    };
    settings.provider_name = [](std::string_view provider) -> std::optional<std::string> {
      auto core = glue::core();
      if (!core) return std::nullopt;
      return kivo::db::roster::provider_name_reader((*core)->db_pool())(provider);
    };
    // How long a provider that took a request may say nothing: KIVO_PROVIDER_SILENCE_SECONDS (1 to
    // 600), else the client's own bound.
    if (auto bound = glue::seconds_from_environment("KIVO_PROVIDER_SILENCE_SECONDS", 600)) settings.silence_timeout = *bound;
    auto client = inf::InferenceClient::create(credentials, std::move(settings), std::make_shared<glue::inference_slot::CoreLocalEngine>());
    if (!client) return glue::fail(false, "Failed to create inference client: " + client.error().to_string());
    return glue::inference_slot::install(std::move(*client));
  });
}

uint64_t glue_inference_stream(const char* request_json, GlueStreamCallback callback, void* user_data) {
  return glue::call("glue_inference_stream", uint64_t{0}, [&]() -> uint64_t {
    if (!callback) return glue::fail(uint64_t{0}, "callback is null");
    glue::streams::Sink sink(callback, user_data);
    auto refuse = [&](std::string reason) {
      sink.deliver(error_event(reason), true);
      return glue::fail(uint64_t{0}, std::move(reason));
    };
    auto client = glue::inference_slot::client();
    if (!client) return refuse(kNotInitialized);
    if (auto core = glue::core(); !core) return refuse("Runtime error: " + core.error().to_string());
    if (!glue::valid_text(request_json)) return refuse("Invalid request JSON");
    auto request = glue::inference_json::read_request(request_json);
    if (!request) return refuse("Invalid request: " + request.error());
    auto& registry = glue::streams::registry();
    auto opened = registry.open(sink);
    registry.run(opened.id, [client, request = std::move(*request), stop = opened.stop, sink]() mutable {
      run_inference(client, std::move(request), stop, sink);
    });
    return opened.id;
  });
}

bool glue_inference_cancel(uint64_t stream_id) {
  return glue::call("glue_inference_cancel", false, [&]() -> bool {
    if (!glue::streams::registry().cancel(stream_id)) return glue::fail(false, fmt::format("Stream handle {} not found", stream_id));
    return true;
  });
}

bool glue_inference_is_ambrel_available(void) {
  return glue::call("glue_inference_is_ambrel_available", false, []() -> bool {
    auto client = glue::inference_slot::client();
    if (!client) return glue::fail(false, kNotInitialized);
    return client->is_ambrel_available();
  });
}

bool glue_inference_connect_ambrel(void) {
  return glue::call("glue_inference_connect_ambrel", false, []() -> bool {
    if (!engine_preconditions()) return false;
    auto engine = glue::inference_slot::local_engine();
    if (!engine) return glue::fail(false, "Failed to connect to Ambrel: the local engine is not available");
    if (auto r = engine->connect(); !r) return glue::fail(false, "Failed to connect to Ambrel: " + r.error().to_string());
    return true;
  });
}

bool glue_inference_connect_ambrel_only(void) {
  return glue::call("glue_inference_connect_ambrel_only", false, []() -> bool {
    if (!engine_preconditions()) return false;
    auto engine = glue::inference_slot::local_engine();
    if (!engine) return glue::fail(false, "Failed to connect to Ambrel: the local engine is not available");
    if (auto r = engine->connect_only(); !r) return glue::fail(false, "Failed to connect to Ambrel: " + r.error().to_string());
    return true;
  });
}

bool glue_inference_shutdown(void) {
  return glue::call("glue_inference_shutdown", false, []() -> bool {
    if (!glue::inference_slot::client()) return glue::fail(false, kNotInitialized);
    auto engine = glue::inference_slot::local_engine();
    auto r = engine ? engine->shutdown() : inf::InferenceResult<void>(std::unexpected(inf::InferenceError::backend_unavailable("the local engine is not available")));
    if (!r) {
      const std::string text = "Failed to shutdown Ambrel: " + r.error().to_string();
      std::fprintf(stderr, "[GLUE] %s\n", text.c_str());
      return glue::fail(false, text);
    }
    std::fprintf(stderr, "[GLUE] QEB shutdown requested\n");
    return true;
  });
}

bool glue_inference_has_credential(const char* provider_id) {
  return glue::call("glue_inference_has_credential", false, [&]() -> bool {
    auto client = glue::inference_slot::client();
    if (!client) return glue::fail(false, kNotInitialized);
    if (!glue::valid_text(provider_id)) return glue::fail(false, "Invalid UTF-8 in backend string");
    return client->has_credentials(provider_id);
  });
}

char* glue_inference_list_models(const char* provider_id, const char* api_format) {
  return glue_inference_list_models_at(provider_id, api_format, nullptr);
}

char* glue_inference_list_models_at(const char* provider_id, const char* api_format, const char* base_url) {
  return glue::call("glue_inference_list_models", (char*)nullptr, [&]() -> char* {
    auto client = glue::inference_slot::client();
    if (!client) return glue::fail((char*)nullptr, kNotInitialized);
    if (auto core = glue::core(); !core) return glue::fail((char*)nullptr, "Runtime error: " + core.error().to_string());
    if (!glue::valid_text(provider_id)) return glue::fail((char*)nullptr, "Invalid UTF-8 in backend string");
    if (!glue::valid_text(api_format)) return glue::fail((char*)nullptr, "Invalid UTF-8 in api_format string");
    const std::string provider(base::trim_unicode(provider_id));
    if (provider.empty()) return glue::fail((char*)nullptr, "Backend/provider must not be empty");
    if (base::ascii_lower(provider) == "ambrel") {
      if (!client->is_ambrel_available()) return glue::fail((char*)nullptr, "Ambrel not connected");
      return glue::json_text(nlohmann::json::array({"local"}));
    }
    std::string f = base::ascii_lower(base::trim_unicode(api_format));
    for (char& c : f)
      if (c == ' ' || c == '-') c = '_';
    inf::ApiFormat format = inf::ApiFormat::ChatCompletions;
    if (f == "messages") format = inf::ApiFormat::Messages;
    else if (f == "responses") format = inf::ApiFormat::Responses;
    else if (f == "generate_content" || f == "generatecontent") format = inf::ApiFormat::GenerateContent;
    if (base_url && !glue::valid_text(base_url)) return glue::fail((char*)nullptr, "Invalid UTF-8 in base_url string");
    auto route = listing_route(provider);
    if (!route) return glue::fail((char*)nullptr, "Failed to list models: " + route.error().to_string());
    if (base_url && !base::trim_unicode(base_url).empty()) route->base = std::string(base::trim_unicode(base_url));
    auto models = route->keyless ? client->list_keyless_models(provider, format, *route->base)
                                 : client->list_models(route->account, format, route->base);
    if (!models) return glue::fail((char*)nullptr, "Failed to list models: " + models.error().to_string());
    return glue::json_text(nlohmann::json(*models));
  });
}

char* glue_resolve_backend_api_model_id(const char* model_version_id, const char* provider_id) {
  return glue::call("glue_resolve_backend_api_model_id", (char*)nullptr, [&]() -> char* {
    auto model = glue::required_text(model_version_id, "model_version_id");
    if (!model) return glue::fail((char*)nullptr, model.error());
    auto provider = glue::required_text(provider_id, "provider_id");
    if (!provider) return glue::fail((char*)nullptr, provider.error());
    auto core = glue::core();
    if (!core) return glue::fail((char*)nullptr, "Kivo DB not initialized: " + core.error().to_string());
    auto db = (*core)->db_pool().get();
    if (!db) return glue::fail((char*)nullptr, "Kivo DB not initialized: " + db.error().to_string());
    auto row = db->conn().query_value<std::string>(
        "SELECT api_model_id FROM model_catalog WHERE model_version_id = ?"
        " AND lower(trim(provider_id, ' ')) = lower(trim(?, ' ')) LIMIT 1",
        std::string(*model), std::string(*provider));
    if (!row) return glue::fail((char*)nullptr, "Resolve model_catalog model error: " + row.error().message);
    if (!*row) return nullptr;
    const std::string id(base::trim_unicode(**row));
    if (id.empty()) return nullptr;
    return glue::c_string(id);
  });
}

}  // extern "C"
