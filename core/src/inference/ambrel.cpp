/*
 * Runs Kivo's inference requests on the local Ambrel engine: convert_request rewrites a request
 * into the engine's responses form, and AmbrelProvider holds the engine handle and client and
 * passes the answer's events on. connect or connect_only has to succeed before stream, which
 * otherwise fails at once. connect_mu_ lets one connect run at a time and is taken before
 * state_mu_, which guards the handles only while they are moved or copied. Old handles are moved
 * out under that lock and destroyed after it is released.
 */
#include "core/inference/ambrel.hpp"

#include <nlohmann/json.hpp>

#include "ambrel/engine/multiprocess.hpp"
#include "base/log.hpp"

namespace kivo::inference {

namespace engine_responses = ambrel::client::responses;
using nlohmann::ordered_json;

namespace {
constexpr std::string_view kTarget = "kivo::inference::ambrel";

// Tool blocks must be handled before this is called: anything that is neither text nor an image
// makes std::get throw.
ordered_json content_part(const ContentBlock& block) {
  if (const auto* t = std::get_if<TextBlock>(&block)) return ordered_json{{"type", "text"}, {"text", t->text}};
  const auto& image = std::get<ImageBlock>(block);
  // The form the multimodal expansion reads: the image as a data URL, or its address.
  if (const auto* b = std::get_if<ImageBase64>(&image.source))
    return ordered_json{{"type", "image"}, {"image_url", "data:" + b->media_type + ";base64," + b->data}};
  return ordered_json{{"type", "image"}, {"image_url", std::get<ImageUrl>(image.source).url}};
}

std::string_view role_text(Role r) {
  switch (r) {
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::System: return "system";
  }
  // Reached only by a value outside the enumerators, which then counts as the user.
  return "user";
}

// An unset value stays unset, so the engine can tell "not given" from 0.
std::optional<double> widen(std::optional<float> v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}
}  // namespace

// Turns each message into zero or more tool results followed by at most one message item. A
// message with a tool result and a text gives two items, while one with only tool results gives no
// message item.
InferenceResult<engine_responses::ResponsesRequest> convert_request(const InferenceRequest& request) {
  std::vector<engine_responses::ResponseInputItem> items;
  for (const Message& m : request.messages) {
    std::vector<ordered_json> parts;
    std::vector<engine_responses::RawJson> calls;
    bool had_results = false;
    for (const ContentBlock& block : m.content) {
      if (const auto* r = std::get_if<ToolResultBlock>(&block)) {
        // Results go straight into items while text is still being gathered, so they come before
        // the message's own text whatever the order of the blocks.
        items.push_back(engine_responses::InputFunctionCallOutput{r->tool_use_id, r->content});
        had_results = true;
      } else if (const auto* u = std::get_if<ToolUseBlock>(&block)) {
        // The arguments are carried as JSON text inside a string, not as a nested object, hence
        // the dump.
        ordered_json call = {{"id", u->id},
                             {"type", "function"},
                             {"function", {{"name", u->name}, {"arguments", u->input.value().dump()}}}};
        calls.push_back(engine_responses::RawJson::from(call));
      } else {
        parts.push_back(content_part(block));
      }
    }
    // With tool results, the message's text and images follow them as a message of its own
    // rather than being lost; its tool uses are not carried.
    if (had_results) {
      calls.clear();
      if (parts.empty()) continue;
    }
    engine_responses::InputMessage msg;
    msg.role = std::string(role_text(m.role));
    // A lone text is sent as a plain string; an image, or a text with an image, is sent as an
    // array of parts. A message with only tool uses has no parts and gets an empty array.
    if (parts.size() == 1 && parts[0].contains("text") && parts[0]["text"].is_string()) {
      msg.content = engine_responses::RawJson::from(parts[0]["text"]);
    } else {
      ordered_json arr = ordered_json::array();
      for (auto& p : parts) arr.push_back(std::move(p));
      msg.content = engine_responses::RawJson::from(arr);
    }
    if (!calls.empty()) msg.tool_calls = std::move(calls);
    items.push_back(std::move(msg));
  }
  // Every message adds at least one item above, so this is reached only when the request has no
  // messages.
  if (items.empty()) return std::unexpected(InferenceError::invalid_request("Inference request must include at least one message"));

  engine_responses::ResponsesRequest out;
  out.input = std::move(items);
  out.instructions = request.system;
  out.temperature = widen(request.temperature);
  out.top_p = widen(request.top_p);
  out.top_k = request.top_k;
  out.min_p = request.min_p;
  out.frequency_penalty = request.frequency_penalty;
  out.presence_penalty = request.presence_penalty;
  out.top_logprobs = request.top_logprobs;
  // max_tokens is unsigned: 3,000,000,000 would turn negative in the cast, so it is capped at
  // 2,147,483,647 first.
  out.max_output_tokens = static_cast<int32_t>(std::min<uint32_t>(request.max_tokens, INT32_MAX));
  if (request.tools) {
    for (const Tool& t : *request.tools) {
      ordered_json def = {{"type", "function"}, {"name", t.name}, {"description", t.description}, {"parameters", t.input_schema.value()}};
      out.tools.push_back(engine_responses::RawJson::from(def));
    }
  }
  if (request.tool_choice) {
    switch (request.tool_choice->kind) {
      case ToolChoice::Kind::Auto: out.tool_choice = engine_responses::RawJson::from(ordered_json("auto")); break;
      case ToolChoice::Kind::Required: out.tool_choice = engine_responses::RawJson::from(ordered_json("required")); break;
      case ToolChoice::Kind::None: out.tool_choice = engine_responses::RawJson::from(ordered_json("none")); break;
      case ToolChoice::Kind::Tool:
        out.tool_choice = engine_responses::RawJson::from(ordered_json{{"type", "function"}, {"name", request.tool_choice->name}});
        break;
    }
  }
  if (request.response_format) {
    const ordered_json v = request.response_format->value();
    // An object whose only key is "format" is taken as already wrapped and passed on; anything
    // else is wrapped, so {"type":"text"} becomes {"format":{"type":"text"}}. Wrapping without the
    // test would nest the key twice.
    out.response_format = (v.is_object() && v.size() == 1 && v.contains("format")) ? *request.response_format
                                                                                     : engine_responses::RawJson::from(ordered_json{{"format", v}});
  }
  out.reasoning_effort = request.reasoning_effort;
  return out;
}

// ---------------------------------------------------------------------------------------------

AmbrelProvider::AmbrelProvider(std::shared_ptr<ambrel::model::ModelRegistry> registry, AmbrelProviderOptions options)
    : registry_(std::move(registry)), options_(std::move(options)) {}

// Taking the handles out first means that they are destroyed as old goes out of scope, with
// state_mu_ already released.
AmbrelProvider::~AmbrelProvider() { Handles old = take_state(); }

InferenceResult<std::shared_ptr<AmbrelProvider>> AmbrelProvider::create(AmbrelProviderOptions options) {
  // The registry is made before options is moved into the provider below. The log gets the
  // detailed error, the caller a general one.
  auto registry = ambrel::model::ModelRegistry::create(options.registry);
  if (!registry) {
    base::log::error(kTarget, "Failed to create model registry: {}", registry.error().display());
    return std::unexpected(InferenceError::internal("Failed to create model registry"));
  }
  return std::shared_ptr<AmbrelProvider>(new AmbrelProvider(std::move(*registry), std::move(options)));
}

namespace {
// Moves the handles out of `from`, leaving it empty (the engine handle moves but never assigns).
void move_handles(std::optional<ambrel::engine::lifecycle::InferenceEngine>& engine_to, std::shared_ptr<ambrel::client::Client>& client_to,
                  std::optional<ambrel::engine::lifecycle::InferenceEngine>& engine_from, std::shared_ptr<ambrel::client::Client>& client_from) {
  // A moved-from optional still holds a value, so without the reset the source would look as if it
  // had an engine, and a later call would move that empty shell on.
  if (engine_from) {
    engine_to.emplace(std::move(*engine_from));
    engine_from.reset();
  }
  client_to = std::move(client_from);
  client_from.reset();
}
}  // namespace

// Empties the state under the lock and hands the handles to the caller, in whose scope they are
// destroyed. The provider counts as not connected from here on.
AmbrelProvider::Handles AmbrelProvider::take_state() {
  Handles old;
  std::unique_lock lk(state_mu_);
  move_handles(old.engine, old.client, state_.engine, state_.client);
  return old;
}

// Touches no state, so callers can connect without holding state_mu_ and store the client only
// once it has succeeded.
InferenceResult<std::shared_ptr<ambrel::client::Client>> AmbrelProvider::connect_client() const {
  auto client = ambrel::client::Client::connect(registry_, options_.client);
  if (!client) return std::unexpected(InferenceError::backend_unavailable(client.error().display()));
  return std::make_shared<ambrel::client::Client>(std::move(*client));
}

// Starts or joins the engine, takes a lease and then connects a client. The state is filled only
// when all of this has worked; after a failure it stays empty, since the old handles are already
// gone.
InferenceResult<void> AmbrelProvider::connect() {
  std::lock_guard serial(connect_mu_);
  // A second caller waits on connect_mu_ and then finds the first one's connection here, so the
  // engine is not started twice.
  if (is_connected()) return {};
  {
    // Closing the old lease may wait for the engine lock and stop the engine: not under the
    // state lock, so readers are never held up by it.
    Handles old = take_state();
  }
  auto start_failed = [](const ambrel::error::Error& e) {
    return std::unexpected(InferenceError::backend_unavailable("Failed to start QEB: " + e.display()));
  };
  auto engine = ambrel::engine::lifecycle::InferenceEngine::create(options_.fetcher, options_.engine);
  if (!engine) return start_failed(engine.error());
  if (auto lease = engine->acquire_lease(); !lease) return start_failed(lease.error());
  auto client = connect_client();
  if (!client) return std::unexpected(client.error());  // the engine handle gives its lease up as it goes
  // Declared outside the block, so that anything moved into it is destroyed after lk has let go of
  // the state.
  Handles old;
  {
    std::unique_lock lk(state_mu_);
    move_handles(old.engine, old.client, state_.engine, state_.client);
    state_.engine.emplace(std::move(*engine));
    state_.client = std::move(*client);
  }
  return {};
}

// Connects to an engine that someone else keeps running: it starts none and takes no lease, so
// state_.engine stays empty.
InferenceResult<void> AmbrelProvider::connect_only() {
  std::lock_guard serial(connect_mu_);
  if (is_connected()) return {};
  {
    Handles old = take_state();
  }
  auto client = connect_client();
  if (!client) return std::unexpected(client.error());
  Handles old;
  {
    std::unique_lock lk(state_mu_);
    move_handles(old.engine, old.client, state_.engine, state_.client);
    state_.client = std::move(*client);
  }
  return {};
}

// A client alone proves little, since the engine may have died after it connected, so the process
// behind the pid file is checked on each call. The lock is dropped before the files are read, and
// the answer is only a snapshot.
bool AmbrelProvider::is_connected() const {
  {
    std::shared_lock lk(state_mu_);
    if (!state_.client) return false;
  }
  auto paths = ambrel::engine::lifecycle::EnginePaths::create();
  if (!paths) return false;
  const auto pid = ambrel::engine::multiprocess::read_pid_file(paths->pid_file);
  if (!pid) return false;
  // Process ids are reused, so a live pid must also be shown to belong to an engine.
  return ambrel::engine::multiprocess::pid_is_alive(*pid) && ambrel::engine::multiprocess::pid_is_engine(*pid);
}

// Returns a shared pointer of the caller's own, so its client survives a reconnect that replaces
// the one in state_.
std::shared_ptr<ambrel::client::Client> AmbrelProvider::current_client() const {
  std::shared_lock lk(state_mu_);
  return state_.client;
}

// Stops the engine itself, not this provider's connection: state_ is left as it is, so
// current_client still returns the old client, and is_connected turns false through its pid check.
InferenceResult<void> AmbrelProvider::shutdown() {
  auto r = ambrel::engine::lifecycle::InferenceEngine::shutdown(std::chrono::seconds(5));
  if (!r) return std::unexpected(InferenceError::internal("Failed to shutdown QEB: " + r.error().display()));
  return {};
}

// Errors up to the start of the stream are returned here; from then on the events are pumped by
// the spawned function.
InferenceResult<InferenceStream> AmbrelProvider::stream(const InferenceRequest& request, std::stop_token stop) {
  (void)stop;  // the model wait is bounded by the registry's limits
  auto client = current_client();
  if (!client) return std::unexpected(InferenceError::backend_unavailable("QEB not connected"));
  auto converted = convert_request(request);
  if (!converted) return std::unexpected(converted.error());
  // The last argument asks for a stream. The answer can still hold a complete response, which is
  // why the kind is tested below.
  auto answer = client->aresponses(request.model.name, *converted, true);
  if (!answer) return std::unexpected(InferenceError::backend_unavailable(answer.error().display()));
  auto* rx = std::get_if<base::Receiver<engine_responses::ResponseEvent>>(&*answer);
  if (rx == nullptr) return std::unexpected(InferenceError::internal("Local engine returned a complete response to a streaming request"));
  auto events = std::make_shared<base::Receiver<engine_responses::ResponseEvent>>(std::move(*rx));
  // The client stays alive as long as its stream is read, even across a reconnect.
  return InferenceStream::spawn(InferenceStream::Form::Local, [events, client](StreamSender& tx, std::stop_token st) {
    for (;;) {
      auto ev = events->recv(std::chrono::hours(1), st);
      if (!ev) {
        // A silent hour only starts the next wait; any other receive error ends the stream.
        if (ev.error() == base::RecvError::Timeout) continue;
        return;
      }
      // A failed send means that nobody takes the events any more, so the pump stops and lets go
      // of its receiver and client.
      if (!tx.send(std::move(*ev))) return;
    }
  });
}

}  // namespace kivo::inference
