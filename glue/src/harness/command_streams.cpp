// Harness commands whose output reaches the application as it comes (a sign-in's web address or
// device code), with input and cancel, and the API keys a person enters for harness programs.
// The commands share the stream registry of the model and party streams: one id space, one cancel
// at teardown.
#include <fmt/core.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "core/halvory/halvory.hpp"
#include "core/harness/api_keys.hpp"
#include "core/harness/command_run.hpp"
#include "harness/command_limits.hpp"
#include "integrations/access.hpp"
#include "party/streams.hpp"

namespace {

using glue::call;
using glue::fail;
using nlohmann::json;
namespace hx = kivo::harness;

// The runs still going, by stream id, for write_input.
std::mutex runs_lock;
// The pointers are weak, so an entry here never keeps a run alive; the stream's thread does that.
// Entries are added by glue_harness_command_start and erased by that thread, and each access holds
// runs_lock.
std::map<uint64_t, std::weak_ptr<hx::HarnessCommandRun>> runs;

// Gives NULL for an id that was never a command's, for one already erased and for a run that has
// finished, so callers report all of these as "not found". A run it does return stays alive while
// the caller uses it, even if its entry is erased meanwhile.
std::shared_ptr<hx::HarnessCommandRun> find_run(uint64_t id) {
  std::lock_guard guard(runs_lock);
  auto it = runs.find(id);
  auto run = it == runs.end() ? nullptr : it->second.lock();
  // Ended (its exit event sent or on its way): the stream is gone for its caller.
  if (run && run->finished()) return nullptr;
  return run;
}

// What the exit event repeats of each stream: its last part. The output events carried all of
// it already, and the whole of a long output (up to the run's cap) decoded again at the end would
// hold the application's thread.
constexpr size_t kExitEventStreamBytes = 256u << 10;

std::string last_part(const std::string& text) {
  // A text of exactly 262,144 bytes is still returned whole. One of 262,154 bytes gives from = 10,
  // so its first ten bytes are dropped.
  if (text.size() <= kExitEventStreamBytes) return text;
  size_t from = text.size() - kExitEventStreamBytes;
  // From the start of a whole UTF-8 character.
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  // If the cut falls on the second byte of a three-byte character, the loop skips two bytes and
  // the result is that much shorter. Starting inside a character would make dump() in exit_event
  // throw, since it refuses broken UTF-8.
  return text.substr(from);
}

// Builds the last event of a stream, both for a run that ended and for a start that was refused,
// so the application handles one shape for the two.
std::string exit_event(const hx::HarnessCommandResult& r, bool cancelled) {
  return json{{"type", "exit"}, {"stdout", last_part(r.stdout_text)}, {"stderr", last_part(r.stderr_text)}, {"exit_status", r.exit_status},
              {"cancelled", cancelled}}
      .dump();
}

// The harness id decides whose stored keys go into the program's environment. The input flag is
// only valid together with an id, a rule read_options enforces.
struct StartOptions {
  std::optional<std::string> harness_id;
  bool input_api_key = false;
};

std::expected<StartOptions, std::string> read_options(const char* text) {
  StartOptions out;
  // No options at all is a valid request: no stored key is looked up and no input is prepared.
  if (!text) return out;
  if (!glue::valid_text(text)) return std::unexpected("options_json is invalid");
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
  // refuses together with anything that is not an object.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("options_json is not a JSON object");
  if (auto it = doc.find("harness_id"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("harness_id is not a text");
    out.harness_id = it->get<std::string>();
  }
  if (auto it = doc.find("input"); it != doc.end() && !it->is_null()) {
    // The type is tested first because get<std::string>() throws on other types. A JSON null
    // counts as absent and never gets here.
    if (!it->is_string() || it->get<std::string>() != "api_key") return std::unexpected("input must be \"api_key\"");
    out.input_api_key = true;
  }
  // Keys are looked up by harness, so without an id there would be no key to send.
  if (out.input_api_key && !out.harness_id) return std::unexpected("input \"api_key\" needs a harness_id");
  return out;
}

// The core's credential store, or the reason there is none.
std::expected<std::shared_ptr<kivo::credentials::CredentialStore>, std::string> credential_store() {
  auto core = glue::core();
  if (!core) return std::unexpected("Runtime not initialized: " + core.error().to_string());
  // A core can be present and still have no store, so this is a refusal of its own; callers may
  // then dereference the returned pointer without testing it.
  if (!(*core)->credentials()) return std::unexpected(std::string("Runtime not initialized: no credential store"));
  return (*core)->credentials();
}

}  // namespace

extern "C" {

// Starts a command and returns its stream id, or 0 if it was refused. All arguments and stored
// keys are settled before a stream is opened; then the run is started, listed for input and
// cancel, and handed to a stream thread that waits for its end.
uint64_t glue_harness_command_start(const char* binary_path, const char* args_json, const char* options_json,
                                    GlueStreamCallback callback, void* user_data) {
  return call("glue_harness_command_start", uint64_t{0}, [&]() -> uint64_t {
    if (!callback) return fail(uint64_t{0}, std::string("callback is null"));
    glue::streams::Sink sink(callback, user_data);
    auto refuse = [&](std::string reason) {
      // A refusal reaches the application twice: as a closing exit event with the reason as stderr
      // and status -1, and as the reported error with handle 0. The event copies the reason, so it
      // must be built before the move below.
      sink.deliver(exit_event({"", reason, -1}, false), true);
      return fail(uint64_t{0}, std::move(reason));
    };
    if (!binary_path || !glue::valid_text(binary_path))
      return refuse("glue_harness_command_start: binary_path is null or invalid");
    if (!args_json || !glue::valid_text(args_json)) return refuse("glue_harness_command_start: args_json is null or invalid");
    auto args = glue::integrations::read_text_array(args_json);
    if (!args) return refuse("glue_harness_command_start: failed to parse args_json: " + args.error());
    auto options = read_options(options_json);
    if (!options) return refuse("glue_harness_command_start: " + options.error());
    hx::HarnessCommandRun::Options run_options;
    run_options.timeout = glue::harness_command_time_limit();
    if (options->harness_id) {
      auto store = credential_store();
      if (!store) return refuse("glue_harness_command_start: " + store.error());
      auto env = hx::api_key_environment(**store, *options->harness_id);
      if (!env) return refuse("glue_harness_command_start: " + env.error().to_string());
      run_options.env = std::move(*env);
      if (options->input_api_key) {
        auto key = hx::stored_api_key(**store, *options->harness_id);
        if (!key) return refuse("glue_harness_command_start: " + key.error().to_string());
        if (!*key) return refuse("glue_harness_command_start: no API key is stored for " + *options->harness_id);
        // The line break completes the line for a program that reads its key line by line.
        run_options.input = **key + "\n";
      }
    }
    auto& registry = glue::streams::registry();
    // Opened before the run starts, because the id and the stop token are needed to list the run
    // and to cancel it.
    auto opened = registry.open(sink);
    // The run's callbacks are the only ones to use the sink, one after another on its thread.
    auto shared_sink = std::make_shared<glue::streams::Sink>(sink);
    // Shared pointers, since the exit callback and the stream's thread both use this pair and the
    // flag after this function has returned.
    auto ended = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    auto run = hx::HarnessCommandRun::start(
        binary_path, *args, std::move(run_options),
        [shared_sink](const hx::HarnessCommandRun::Output& piece) {
          shared_sink->deliver(
              json{{"type", "output"}, {"stream", piece.is_stderr ? "stderr" : "stdout"}, {"text", piece.text}}.dump());
        },
        [shared_sink, ended, done](const hx::HarnessCommandResult& r, bool cancelled) {
          // Delivered before the flag is set, so the stream's thread cannot finish while the
          // closing event is still undelivered.
          shared_sink->deliver(exit_event(r, cancelled), true);
          std::lock_guard guard(ended->first);
          *done = true;
          ended->second.notify_all();
        });
    if (!run) {
      // No thread will ever serve this stream, so it is taken out of the registry here; refuse
      // then sends the exit event.
      registry.remove(opened.id);
      return refuse(run.error());
    }
    {
      std::lock_guard guard(runs_lock);
      // Must precede registry.run: the thread started there erases the entry, and for a very short
      // command the erase could otherwise come first and leave a dead entry behind.
      runs[opened.id] = *run;
    }
    // The stream's thread holds the run until it has ended, so a cancel (or the teardown's) reaches it.
    registry.run(opened.id, [id = opened.id, run = *run, stop = opened.stop, ended, done]() {
      // If stop was already requested, the callback runs right here in the constructor, so a
      // cancel that arrives before this thread starts is not lost.
      std::stop_callback on_cancel(stop, [&run] { run->cancel(); });
      {
        std::unique_lock lock(ended->first);
        // Testing the flag covers a command that ended before this wait began, and wakeups without
        // cause. The inner block releases this mutex before runs_lock is taken.
        ended->second.wait(lock, [&] { return *done; });
      }
      std::lock_guard guard(runs_lock);
      runs.erase(id);
    });
    return opened.id;
  });
}

bool glue_harness_command_write(uint64_t handle, const char* text) {
  return call("glue_harness_command_write", false, [&]() -> bool {
    if (!text || !glue::valid_text(text)) return fail(false, std::string("glue_harness_command_write: text is null or invalid"));
    auto run = find_run(handle);
    if (!run) return fail(false, fmt::format("Stream handle {} not found", handle));
    // The run was found but takes no more input, which is kept apart from an unknown handle.
    if (!run->write_input(text)) return fail(false, std::string("glue_harness_command_write: the program's input is closed"));
    return true;
  });
}

bool glue_harness_command_cancel(uint64_t handle) {
  return call("glue_harness_command_cancel", false, [&]() -> bool {
    // The ids are shared with the model and party streams, so find_run comes first: it keeps this
    // function from cancelling a stream that is not a harness command. Success means the stop was
    // requested, not that the program has ended.
    if (!find_run(handle) || !glue::streams::registry().cancel(handle))
      return fail(false, fmt::format("Stream handle {} not found", handle));
    return true;
  });
}

HvResult glue_set_harness_api_key(const char* harness_id, const char* api_key) {
  return call("glue_set_harness_api_key", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    // An empty id is refused as well, whereas a NULL api_key is allowed and is handed to the store
    // as an empty text.
    if (!harness_id || !glue::valid_text(harness_id) || !*harness_id)
      return fail(HvResult{HV_INVALID_ARGUMENT}, std::string("glue_set_harness_api_key: harness_id is null or invalid"));
    if (api_key && !glue::valid_text(api_key))
      return fail(HvResult{HV_INVALID_ARGUMENT}, std::string("glue_set_harness_api_key: api_key is invalid"));
    auto store = credential_store();
    if (!store) return fail(HvResult{HV_RUNTIME_ERROR}, "glue_set_harness_api_key: " + store.error());
    // The key itself never goes into an error text.
    if (auto done = hx::store_api_key(**store, harness_id, api_key ? api_key : ""); !done)
      return fail(HvResult{HV_RUNTIME_ERROR}, "glue_set_harness_api_key failed: " + done.error().to_string());
    return HV_SUCCESS;
  });
}

bool glue_harness_has_api_key(const char* harness_id) {
  return call("glue_harness_has_api_key", false, [&]() -> bool {
    // A bad id answers false without reporting an error, while a store that is absent or cannot be
    // read answers false with one.
    if (!harness_id || !glue::valid_text(harness_id)) return false;
    auto store = credential_store();
    if (!store) return fail(false, "glue_harness_has_api_key: " + store.error());
    auto key = hx::stored_api_key(**store, harness_id);
    if (!key) return fail(false, "glue_harness_has_api_key failed: " + key.error().to_string());
    // A key stored as an empty text counts as no key, which matches glue_harness_check_api_key.
    return key->has_value() && !(*key)->empty();
  });
}

char* glue_harness_check_api_key(const char* harness_id) {
  return call("glue_harness_check_api_key", (char*)nullptr, [&]() -> char* {
    if (!harness_id || !glue::valid_text(harness_id)) return fail((char*)nullptr, "glue_harness_check_api_key: harness_id is null or invalid");
    auto store = credential_store();
    if (!store) return fail((char*)nullptr, "glue_harness_check_api_key: " + store.error());
    auto key = hx::stored_api_key(**store, harness_id);
    if (!key) return fail((char*)nullptr, "glue_harness_check_api_key failed: " + key.error().to_string());
    // This answer stands unless the check below runs. It therefore also goes out for a harness
    // other than "claude-code" that does have a key stored.
    nlohmann::json out{{"outcome", "none"}, {"message", ""}};
    if (std::string_view(harness_id) == "claude-code" && key->has_value() && !(*key)->empty()) {
      const hx::KeyCheck check = hx::check_anthropic_key(**key, hx::anthropic_base_url());
      // Whatever is neither accepted nor refused is reported as "unchecked", so a caller should
      // not read that as a bad key.
      out["outcome"] = check.outcome == hx::KeyCheck::Outcome::accepted  ? "accepted"
                       : check.outcome == hx::KeyCheck::Outcome::refused ? "refused"
                                                                         : "unchecked";
      out["message"] = check.message;
    }
    return glue::c_string(out.dump());
  });
}

}  // extern "C"
