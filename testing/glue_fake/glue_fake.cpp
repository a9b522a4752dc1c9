/*
 * Stands in for the glue C functions so that a test can script what they answer and see how they
 * were called. A typical C function turns its arguments into text and passes them with its own
 * name to next(), which records the call, runs a hook, picks an answer and keeps that answer's
 * error for the calling thread; the function then returns the answer's flag, code or text.
 * Returned text is heap memory entered in a ledger that glue_free_string settles, so leaks and
 * wrong releases can be counted. Registered callbacks are stored, and the fire_ functions call
 * them later on the test's own thread. Most of this sits in one State behind one mutex, which is
 * let go before foreign code runs; reset() belongs between cases.
 */
#include "glue_fake.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace glue_fake {
namespace {

// The record shared by all threads. The mutex is not recursive, so code that holds it must not
// call next(), hand_out() or a public helper such as calls(), which lock it themselves.
struct State {
  std::mutex mutex;
  // Queued answers by C function name, oldest first. The name must match the string the C function
  // passes to next(); a misspelt one simply never gets used.
  std::map<std::string, std::deque<Answer>> answers;
  // One hook per function name. A hook stays after it has run, unlike a queued answer.
  std::map<std::string, std::function<void()>> hooks;
  // Computes an answer from the recorded arguments. It is asked only when no queued answer is left
  // for the name, and it stays in place until it is replaced or reset.
  std::map<std::string, std::function<Answer(const std::vector<std::optional<std::string>>&)>> responders;
  std::vector<Call> calls;
  // Addresses given to callers and not yet released. They are only compared as keys here, never
  // read through.
  std::set<const void*> live;
  // Releases of a non-null pointer that was not in live, such as a second release of the same
  // string.
  size_t bad = 0;
  // Strings given out since the last reset. Releasing one does not lower this, so it shows traffic
  // where live shows what is still held.
  size_t handed = 0;
  GlueEventCallback event = nullptr;
  GlueBridgeCallback bridge = nullptr;
  // Callback and user data of stream starts, in start order. The position is the index fire_stream
  // takes, and entries are not removed when a stream is cancelled, so earlier indexes stay valid
  // until reset().
  std::vector<std::pair<GlueStreamCallback, void*>> streams;
  // Changed only by set_initialized() and reset(). A scripted glue_init or glue_deinit leaves it
  // alone, so a test sets it explicitly.
  bool initialized = false;
};

// A local static is built on first use, and the language makes that thread safe, so a call made
// during another file's static setup still finds a ready State.
State& state() {
  static State s;
  return s;
}

// Each thread's last error, as the core keeps it. reset() must forget the errors that pool threads
// kept from an earlier case too, so an error counts only in the generation it was set in.
std::atomic<uint64_t> generation{0};
// An error together with the generation it belongs to. Set in generation 3, it is readable until
// reset() moves the counter to 4; after that last_error() reports none, though the text is still
// stored in the thread.
struct ThreadError {
  std::optional<std::string> text;
  // Starts equal to the global counter, which does no harm: a thread that has never kept an error
  // has an empty text, so the answer is none either way.
  uint64_t generation = 0;
};
// One per thread, so a failing call on a pool thread does not change what the main thread reads as
// its last error.
thread_local ThreadError thread_error;

// Reading does not clear the error; a second read gives the same text until it is replaced,
// cleared or outdated by reset().
std::optional<std::string> last_error() {
  if (thread_error.generation != generation.load()) return std::nullopt;
  return thread_error.text;
}

// Stamps the text with the current generation. Passing no text is how an error is cleared, for
// this thread only.
void keep_last_error(std::optional<std::string> text) { thread_error = {std::move(text), generation.load()}; }

// Keeps null apart from an empty string: null becomes no value, "" becomes a present, empty text.
// Tests can therefore tell an omitted argument from an empty one.
std::optional<std::string> text_of(const char* p) { return p ? std::optional<std::string>(p) : std::nullopt; }

// Records the call, runs its hook and takes its answer.
Answer next(const char* function, std::vector<std::optional<std::string>> args = {}) {
  // These receive copies made under the lock, so the functions can run after it is released and
  // stay valid even if they replace or reset their own entry.
  std::function<void()> hook;
  std::function<Answer(const std::vector<std::optional<std::string>>&)> responder;
  Answer answer;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Recorded before the hook or responder runs, so either of them already finds this call at the
    // end of calls(). The thread id lets a test check where the call was made.
    s.calls.push_back(Call{function, args, std::this_thread::get_id()});
    // Copied rather than moved, because the hook has to be there for the next call too.
    if (auto h = s.hooks.find(function); h != s.hooks.end()) hook = h->second;
    // A queued answer wins over a responder. A used-up queue stays in the map as an empty deque,
    // hence the empty check; without it front() would be called on an empty queue and the
    // responder would never get its turn.
    if (auto a = s.answers.find(function); a != s.answers.end() && !a->second.empty()) {
      answer = std::move(a->second.front());
      a->second.pop_front();
    } else if (auto r = s.responders.find(function); r != s.responders.end()) {
      responder = r->second;
    }
  }
  // Runs without the lock, so it may block, or call back into this API. Its answer is already
  // taken from the queue, so a script() made inside the hook serves a later call, while a waiting
  // hook delays only its own caller.
  if (hook) hook();
  // Outside the lock: a responder may look at the recorded calls.
  if (responder) answer = responder(args);
  // Only an answer with an error touches the stored one. A successful call leaves an older error
  // in place, so callers should judge by the return value first. The error lands on the thread
  // that made the call.
  if (answer.error) keep_last_error(answer.error);
  return answer;
}

// Copies text to the heap and enters it in the ledger. No text gives a null pointer and counts as
// nothing handed out, while an empty text gives a real one-byte string that must be released.
char* hand_out(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  // The extra byte holds the terminator, which c_str() supplies for the copy below: "abc" takes 4
  // bytes. malloc matches the std::free in glue_free_string.
  char* p = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(p, text->c_str(), text->size() + 1);
  State& s = state();
  // Taken only for the bookkeeping. The caller must not hold it already.
  std::lock_guard lock(s.mutex);
  s.live.insert(p);
  ++s.handed;
  return p;
}

// The route for functions returning char*. next() finishes first, so its error is in place before
// the string is handed out, and an answer without text reaches the caller as null.
char* text_answer(const char* function, std::vector<std::optional<std::string>> args = {}) {
  return hand_out(next(function, std::move(args)).text);
}

}  // namespace

// Strings still held are forgotten, not freed: one released after this point is no longer in live
// and counts as a bad release. Let the code under test release its strings and stop its threads
// before calling this.
void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.answers.clear();
  s.hooks.clear();
  s.responders.clear();
  s.calls.clear();
  s.live.clear();
  s.bad = 0;
  s.handed = 0;
  s.event = nullptr;
  s.bridge = nullptr;
  s.streams.clear();
  s.initialized = false;
  // Makes the kept error of every thread outdated in one step, which matters because a thread
  // cannot reach another's thread_local value.
  ++generation;
}

// Adds to the end of the queue, and one call uses up one answer. With A and B scripted, the first
// call gets A, the second B, and the third goes to the responder or, with none set, gets a default
// Answer.
void script(const std::string& function, Answer answer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.answers[function].push_back(std::move(answer));
}

// Replaces an earlier hook for the same name. It runs on the calling thread at every call, before
// the C function returns; an empty function switches it off.
void on_call(const std::string& function, std::function<void()> hook) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.hooks[function] = std::move(hook);
}

// Replaces an earlier responder for the name. Answers queued with script() are still served first,
// so a test can set a general responder and script the few special calls.
void respond(const std::string& function, std::function<Answer(const std::vector<std::optional<std::string>>&)> responder) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.responders[function] = std::move(responder);
}

// Returns a copy, so the caller can walk it while other threads go on recording; calls made later
// do not appear in it.
std::vector<Call> calls() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

std::vector<Call> calls_of(const std::string& function) {
  std::vector<Call> out;
  // The loop runs over the private copy that calls() returned, which lives until the loop ends, so
  // moving entries out of it leaves the recorded calls untouched.
  for (Call& c : calls())
    if (c.function == function) out.push_back(std::move(c));
  return out;
}

// Sets the error for the calling thread only. To make a pool thread see one, script an Answer with
// an error or call this from a hook that runs on that thread.
void set_last_error(std::optional<std::string> text) { keep_last_error(std::move(text)); }

// Zero at the end of a case means that each string handed out since reset() was released. Captured
// frame buffers count here as well.
size_t live_strings() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.live.size();
}

// A bad pointer is counted, not freed, so the test can go on and check this number afterwards.
size_t bad_releases() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.bad;
}

// Helps to show that a zero from live_strings() is meaningful: with nothing handed out, there was
// nothing to leak.
size_t strings_handed_out() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.handed;
}

// Calls the event callback on the calling thread and returns when it has. With none registered it
// does nothing.
void fire_event(const char* name, const char* payload) {
  GlueEventCallback callback;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Copied out so that the call happens unlocked; a callback that asks for another glue function
    // would otherwise wait for a mutex its own thread holds.
    callback = s.event;
  }
  if (callback) callback(name, payload);
}

// Plays the core calling into the app. The result is empty both when no bridge is registered and
// when the bridge replied with null; has_bridge() tells the two apart.
std::optional<std::string> fire_bridge(const char* command, const char* payload) {
  GlueBridgeCallback callback;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    callback = s.bridge;
  }
  if (!callback) return std::nullopt;
  char* reply = callback(command, payload);
  // Copied before the free below, since the reply belongs to this function once the callback
  // returns it. The bridge must allocate it with malloc; it is not in the live ledger.
  std::optional<std::string> out = text_of(reply);
  std::free(reply);
  return out;
}

// Sends one event to the stream started at the given position, counted from 0 across all functions
// that take a stream callback. After a party start and then an inference start, 1 means the
// inference stream. It returns false for an index not yet started or a start without a callback.
// The index is not the handle that the start returned.
bool fire_stream(size_t start, const char* eventJson) {
  std::pair<GlueStreamCallback, void*> stream{nullptr, nullptr};
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (start >= s.streams.size()) return false;
    // Copied because another start may grow the vector and move its elements once the lock is
    // gone.
    stream = s.streams[start];
  }
  if (stream.first != nullptr) stream.first(eventJson, stream.second);
  return stream.first != nullptr;
}

bool has_bridge() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.bridge != nullptr;
}

// Sets what glue_is_initialized() reports, without recording a call or going through an answer.
void set_initialized(bool initialized) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.initialized = initialized;
}

}  // namespace glue_fake

namespace {
// Returns an optional so that the result fits straight into an argument list; it always holds a
// value.
std::optional<std::string> flag_text(bool b) { return std::string(b ? "true" : "false"); }
// Records a stream start's callback for fire_stream, then answers it.
uint64_t stream_start(const char* function, std::vector<std::optional<std::string>> args, GlueStreamCallback callback,
                      void* user_data) {
  {
    auto& s = glue_fake::state();
    std::lock_guard lock(s.mutex);
    // Stored before next() runs, so a hook or responder for the start can already fire the stream.
    // A null callback is stored too, which keeps positions in step with the order of starts.
    s.streams.emplace_back(callback, user_data);
  }
  // The scripted code serves as the stream handle, and only the text arguments are recorded;
  // callback and user data are not among them.
  return static_cast<uint64_t>(glue_fake::next(function, std::move(args)).code);
}
}  // namespace

using glue_fake::next;
using glue_fake::text_answer;
using glue_fake::text_of;

extern "C" {

// Bypasses next(), so it is not recorded and cannot be scripted. The text is a fresh copy that
// counts as handed out and has to be released like any other; null means this thread has no error.
char* glue_get_last_error(void) { return glue_fake::hand_out(glue_fake::last_error()); }
void glue_clear_last_error(void) { glue_fake::keep_last_error(std::nullopt); }

// Frees only what hand_out() gave and nobody released yet. Releasing one string twice frees it the
// first time and adds one to bad the second time, so the heap is not damaged. Null is ignored and
// not counted.
void glue_free_string(char* text) {
  if (text == nullptr) return;
  auto& s = glue_fake::state();
  {
    std::lock_guard lock(s.mutex);
    // The entry must go before the memory does. If free came first, another thread could be given
    // the same address and enter it, and this erase would then remove the new string's entry.
    if (s.live.erase(text) == 0) {
      ++s.bad;
      return;
    }
  }
  std::free(text);
}

// Shares the string ledger, since frame buffers come from hand_out() too. The length only serves
// to skip empty buffers; it is not compared with the size that was allocated.
void glue_free_bytes(uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  glue_free_string(reinterpret_cast<char*>(bytes));
}

// Shows the pattern of the functions below: the name passed to next() equals the function's own,
// and arguments are listed in parameter order, so a test checks them by position. Functions
// returning bool take the answer's flag.
bool glue_is_first_run(const char* data_dir) { return next("glue_is_first_run", {text_of(data_dir)}).flag; }

// Functions returning HvResult pass on the answer's code as scripted. Success here does not make
// glue_is_initialized() true.
HvResult glue_init(const char* data_dir) { return next("glue_init", {text_of(data_dir)}).code; }
HvResult glue_deinit(void) { return next("glue_deinit").code; }

// Reads the stored state instead of an answer, so polling it adds nothing to the recorded calls.
bool glue_is_initialized(void) {
  auto& s = glue_fake::state();
  std::lock_guard lock(s.mutex);
  return s.initialized;
}

// Keeps a single callback; a new one replaces the old. The call is not recorded and always
// succeeds, so tests look at glue_has_event_callback() or use fire_event() instead.
HvResult glue_register_event_callback(GlueEventCallback callback) {
  auto& s = glue_fake::state();
  std::lock_guard lock(s.mutex);
  s.event = callback;
  return HV_SUCCESS;
}

// Registering null is the same as having none, and repeating it is harmless.
HvResult glue_unregister_event_callback(void) { return glue_register_event_callback(nullptr); }

bool glue_has_event_callback(void) {
  auto& s = glue_fake::state();
  std::lock_guard lock(s.mutex);
  return s.event != nullptr;
}

// Null removes the bridge, after which has_bridge() is false and fire_bridge() gives no value.
void glue_register_app_bridge(GlueBridgeCallback callback) {
  auto& s = glue_fake::state();
  std::lock_guard lock(s.mutex);
  s.bridge = callback;
}

// Plain free without the ledger, because bridge replies do not come from hand_out(). Mixing this
// with glue_free_string would upset the counts: the latter would see an unknown pointer.
void glue_free_bridge_result(char* text) { std::free(text); }

// Numbers are recorded as decimal text, so port 4100 is found as "4100" among the arguments.
HvResult glue_start_mcp_server(uint16_t port) { return next("glue_start_mcp_server", {std::to_string(port)}).code; }
HvResult glue_stop_mcp_server(void) { return next("glue_stop_mcp_server").code; }
// The port travels in the answer's code and is cut to 16 bits: 4100 comes back as it is, while
// 65541 would come back as 5. Script a value from 0 to 65535.
uint16_t glue_get_mcp_port(void) { return static_cast<uint16_t>(next("glue_get_mcp_port").code); }

char* glue_auto_snapshot(void) { return text_answer("glue_auto_snapshot"); }
char* glue_create_snapshot(void) { return text_answer("glue_create_snapshot"); }
char* glue_list_snapshots(void) { return text_answer("glue_list_snapshots"); }
// A null path is still recorded, as an argument without a value, so the argument count stays the
// same.
HvResult glue_restore_snapshot(const char* snapshot_path) {
  return next("glue_restore_snapshot", {text_of(snapshot_path)}).code;
}
char* glue_latest_snapshot(const char* data_dir) { return text_answer("glue_latest_snapshot", {text_of(data_dir)}); }
// Takes two texts that are easy to swap; the directory is argument 0 and the error argument 1.
char* glue_start_recovery(const char* data_dir, const char* start_error) {
  return text_answer("glue_start_recovery", {text_of(data_dir), text_of(start_error)});
}
HvResult glue_stage_restore_before_start(const char* data_dir, const char* snapshot_path, const char* parts) {
  return next("glue_stage_restore_before_start", {text_of(data_dir), text_of(snapshot_path), text_of(parts)}).code;
}
char* glue_set_graph_aside(const char* data_dir) { return text_answer("glue_set_graph_aside", {text_of(data_dir)}); }
char* glue_set_database_aside(const char* data_dir) { return text_answer("glue_set_database_aside", {text_of(data_dir)}); }
HvResult glue_delete_snapshot(const char* snapshot_path) {
  return next("glue_delete_snapshot", {text_of(snapshot_path)}).code;
}
// The code is handed back as a plain number here, so a scripted 3 is returned as 3 and not read as
// a status.
int32_t glue_prune_snapshots(int32_t keep_count) {
  return next("glue_prune_snapshots", {std::to_string(keep_count)}).code;
}

char* glue_tunnel_status(void) { return text_answer("glue_tunnel_status"); }
HvResult glue_tunnel_start(void) { return next("glue_tunnel_start").code; }
HvResult glue_tunnel_stop(void) { return next("glue_tunnel_stop").code; }
char* glue_tunnel_get_config(void) { return text_answer("glue_tunnel_get_config"); }
HvResult glue_tunnel_set_config(const char* config_json) {
  return next("glue_tunnel_set_config", {text_of(config_json)}).code;
}
HvResult glue_tunnel_clear_config(void) { return next("glue_tunnel_clear_config").code; }

// Roster: agents and listings.
char* glue_get_all_agents(void) { return text_answer("glue_get_all_agents"); }
char* glue_get_party_agents(void) { return text_answer("glue_get_party_agents"); }
char* glue_get_agent(const char* agent_id) { return text_answer("glue_get_agent", {text_of(agent_id)}); }
char* glue_create_agent(const char* config_json) { return text_answer("glue_create_agent", {text_of(config_json)}); }
char* glue_update_agent(const char* config_json) { return text_answer("glue_update_agent", {text_of(config_json)}); }
bool glue_delete_agent(const char* agent_id) { return next("glue_delete_agent", {text_of(agent_id)}).flag; }
bool glue_update_agent_avatar(const char* agent_id, const char* avatar_ref, const char* source) {
  return next("glue_update_agent_avatar", {text_of(agent_id), text_of(avatar_ref), text_of(source)}).flag;
}
// The slot is recorded with its sign, so -1 appears as "-1".
bool glue_set_party_slot(const char* agent_id, int32_t slot) {
  return next("glue_set_party_slot", {text_of(agent_id), std::to_string(slot)}).flag;
}
char* glue_get_all_models(void) { return text_answer("glue_get_all_models"); }
char* glue_get_model(const char* model_id) { return text_answer("glue_get_model", {text_of(model_id)}); }
char* glue_get_models_by_provider(const char* provider) {
  return text_answer("glue_get_models_by_provider", {text_of(provider)});
}
char* glue_get_models_by_family(const char* family) { return text_answer("glue_get_models_by_family", {text_of(family)}); }
char* glue_get_all_skills(void) { return text_answer("glue_get_all_skills"); }
char* glue_get_all_mcp_servers(void) { return text_answer("glue_get_all_mcp_servers"); }
char* glue_get_api_key_providers(void) { return text_answer("glue_get_api_key_providers"); }
char* glue_resolve_backend_api_model_id(const char* model_version_id, const char* provider_id) {
  return text_answer("glue_resolve_backend_api_model_id", {text_of(model_version_id), text_of(provider_id)});
}
// A count also comes from the code; the cast only changes it to the unsigned type of the C
// signature.
uint32_t glue_agent_count(void) { return static_cast<uint32_t>(next("glue_agent_count").code); }

// Roster: loadouts.
char* glue_get_loadouts(const char* agent_id) { return text_answer("glue_get_loadouts", {text_of(agent_id)}); }
char* glue_get_active_loadout(const char* agent_id) { return text_answer("glue_get_active_loadout", {text_of(agent_id)}); }
char* glue_get_agent_refused_parameters(const char* agent_id) {
  return text_answer("glue_get_agent_refused_parameters", {text_of(agent_id)});
}
char* glue_get_loadout(const char* loadout_id) { return text_answer("glue_get_loadout", {text_of(loadout_id)}); }
char* glue_create_loadout(const char* agent_id, const char* name) {
  return text_answer("glue_create_loadout", {text_of(agent_id), text_of(name)});
}
char* glue_duplicate_loadout(const char* loadout_id, const char* new_name) {
  return text_answer("glue_duplicate_loadout", {text_of(loadout_id), text_of(new_name)});
}
bool glue_rename_loadout(const char* loadout_id, const char* name) {
  return next("glue_rename_loadout", {text_of(loadout_id), text_of(name)}).flag;
}
bool glue_delete_loadout(const char* loadout_id) { return next("glue_delete_loadout", {text_of(loadout_id)}).flag; }
bool glue_set_active_loadout(const char* loadout_id) { return next("glue_set_active_loadout", {text_of(loadout_id)}).flag; }
// The value is recorded exactly as the JSON text that was passed. Nothing is parsed, so a test
// compares it as a string, spaces and quotes included.
bool glue_update_loadout_field(const char* loadout_id, const char* field, const char* value_json) {
  return next("glue_update_loadout_field", {text_of(loadout_id), text_of(field), text_of(value_json)}).flag;
}
bool glue_equip_skill(const char* loadout_id, const char* skill_id) {
  return next("glue_equip_skill", {text_of(loadout_id), text_of(skill_id)}).flag;
}
bool glue_unequip_skill(const char* loadout_id, const char* skill_id) {
  return next("glue_unequip_skill", {text_of(loadout_id), text_of(skill_id)}).flag;
}
// The flag is recorded as the word "true" or "false", the same form flag_text() gives, so tests
// can compare flags alike everywhere.
bool glue_set_skill_eager(const char* loadout_id, const char* skill_id, bool eager) {
  return next("glue_set_skill_eager", {text_of(loadout_id), text_of(skill_id), eager ? "true" : "false"}).flag;
}
char* glue_get_loadout_skills(const char* loadout_id) { return text_answer("glue_get_loadout_skills", {text_of(loadout_id)}); }
char* glue_get_loadout_mcps(const char* loadout_id) { return text_answer("glue_get_loadout_mcps", {text_of(loadout_id)}); }

// Moves.
char* glue_get_moves(const char* status) { return text_answer("glue_get_moves", {text_of(status)}); }
char* glue_get_pending_moves(void) { return text_answer("glue_get_pending_moves"); }
char* glue_get_move(const char* move_id) { return text_answer("glue_get_move", {text_of(move_id)}); }
char* glue_get_move_subjects(const char* move_id) { return text_answer("glue_get_move_subjects", {text_of(move_id)}); }
char* glue_get_moves_about(const char* node_type, const char* node_id) {
  return text_answer("glue_get_moves_about", {text_of(node_type), text_of(node_id)});
}
// Five texts in a row are recorded in the order of the parameters. Changing that order would still
// compile and would only show up in tests that check arguments by index.
HvResult glue_make_move(const char* move_id, const char* made_by, const char* status, const char* response,
                        const char* revision) {
  return next("glue_make_move", {text_of(move_id), text_of(made_by), text_of(status), text_of(response), text_of(revision)})
      .code;
}
char* glue_execute_block_callback(const char* move_id, const char* block_id, const char* value, const char* revision) {
  return text_answer("glue_execute_block_callback", {text_of(move_id), text_of(block_id), text_of(value), text_of(revision)});
}
HvResult glue_delete_move(const char* move_id) { return next("glue_delete_move", {text_of(move_id)}).code; }

// Roster: party formats and default assignments.
char* glue_list_formats(void) { return text_answer("glue_list_formats"); }
char* glue_get_format_roles(const char* format_id) { return text_answer("glue_get_format_roles", {text_of(format_id)}); }
char* glue_get_default_assignments(const char* scope) { return text_answer("glue_get_default_assignments", {text_of(scope)}); }
char* glue_get_default_assignments_by_role(const char* scope, const char* role, const char* format_id) {
  return text_answer("glue_get_default_assignments_by_role", {text_of(scope), text_of(role), text_of(format_id)});
}
// The position follows the three texts as argument 3.
bool glue_set_default_assignment(const char* scope, const char* role, const char* agent_id, int32_t position) {
  return next("glue_set_default_assignment", {text_of(scope), text_of(role), text_of(agent_id), std::to_string(position)}).flag;
}
bool glue_remove_default_assignment(const char* scope, const char* role, const char* agent_id) {
  return next("glue_remove_default_assignment", {text_of(scope), text_of(role), text_of(agent_id)}).flag;
}

// Roster: registry synchronisation.
char* glue_sync_registry(void) { return text_answer("glue_sync_registry"); }
char* glue_sync_registry_with_event(const char* event) { return text_answer("glue_sync_registry_with_event", {text_of(event)}); }
bool glue_reset_agents_to_registry(void) { return next("glue_reset_agents_to_registry").flag; }
char* glue_get_pending_agent_updates(void) { return text_answer("glue_get_pending_agent_updates"); }
HvResult glue_accept_agent_pending_fields(const char* agent_id, const char* fields_json) {
  return next("glue_accept_agent_pending_fields", {text_of(agent_id), text_of(fields_json)}).code;
}
HvResult glue_dismiss_agent_pending_update(const char* agent_id) {
  return next("glue_dismiss_agent_pending_update", {text_of(agent_id)}).code;
}
char* glue_get_config(void) { return text_answer("glue_get_config"); }
HvResult glue_set_sync_anon_key(const char* key) { return next("glue_set_sync_anon_key", {text_of(key)}).code; }

}  // extern "C"

// The life graph: nodes, edges, entries and analyses.
extern "C" {

// Filters are recorded but not applied: the answer's text is returned whatever they say. A test
// whose result depends on them can use respond() and look at argument 1.
char* glue_get_nodes(const char* kind, const char* filters_json) {
  return text_answer("glue_get_nodes", {text_of(kind), text_of(filters_json)});
}
char* glue_get_node(const char* id) { return text_answer("glue_get_node", {text_of(id)}); }
char* glue_get_node_edges(const char* node_id, const char* direction, const char* label) {
  return text_answer("glue_get_node_edges", {text_of(node_id), text_of(direction), text_of(label)});
}
HvResult glue_create_node(const char* fields_json) { return next("glue_create_node", {text_of(fields_json)}).code; }
HvResult glue_update_node(const char* id, const char* fields_json) {
  return next("glue_update_node", {text_of(id), text_of(fields_json)}).code;
}
HvResult glue_delete_node(const char* id) { return next("glue_delete_node", {text_of(id)}).code; }
char* glue_get_lifemap_data(void) { return text_answer("glue_get_lifemap_data"); }
// The limit is argument 1, between two texts, and does not shorten the scripted answer.
char* glue_get_entry_summaries(const char* entry_types_json, int32_t limit, const char* preview_mode) {
  return text_answer("glue_get_entry_summaries", {text_of(entry_types_json), std::to_string(limit), text_of(preview_mode)});
}
char* glue_get_entry(const char* entry_id) { return text_answer("glue_get_entry", {text_of(entry_id)}); }
HvResult glue_delete_entry(const char* entry_id) { return next("glue_delete_entry", {text_of(entry_id)}).code; }
char* glue_find_leverage(uint32_t limit) { return text_answer("glue_find_leverage", {std::to_string(limit)}); }
char* glue_get_pagerank2_scores(void) { return text_answer("glue_get_pagerank2_scores"); }

}  // extern "C"

// Integrations and MCP clients.
extern "C" {

char* glue_get_all_integrations(void) { return text_answer("glue_get_all_integrations"); }
char* glue_get_connected_integrations(void) { return text_answer("glue_get_connected_integrations"); }
char* glue_get_loadout_integrations(const char* loadout_id) {
  return text_answer("glue_get_loadout_integrations", {text_of(loadout_id)});
}
char* glue_get_integration(const char* integration_id) {
  return text_answer("glue_get_integration", {text_of(integration_id)});
}
char* glue_get_integration_by_slug(const char* slug) { return text_answer("glue_get_integration_by_slug", {text_of(slug)}); }
char* glue_add_integration(const char* config_json) { return text_answer("glue_add_integration", {text_of(config_json)}); }
char* glue_delete_integration(const char* integration_id) {
  return text_answer("glue_delete_integration", {text_of(integration_id)});
}
char* glue_get_loadout_workspace_tools(const char* loadout_id) {
  return text_answer("glue_get_loadout_workspace_tools", {text_of(loadout_id)});
}
// Returns the flag of the answer, whereas glue_get_loadout_workspace_tools returns text. Each has
// its own queue, so setting a value here does not change what the getter answers.
bool glue_set_loadout_workspace_tools(const char* loadout_id, bool on) {
  return next("glue_set_loadout_workspace_tools", {text_of(loadout_id), std::string(on ? "true" : "false")}).flag;
}
char* glue_equip_integration(const char* loadout_id, const char* integration_id) {
  return text_answer("glue_equip_integration", {text_of(loadout_id), text_of(integration_id)});
}
char* glue_unequip_integration(const char* loadout_id, const char* integration_id) {
  return text_answer("glue_unequip_integration", {text_of(loadout_id), text_of(integration_id)});
}
char* glue_integration_mark_connected(const char* integration_id, const char* credential_key) {
  return text_answer("glue_integration_mark_connected", {text_of(integration_id), text_of(credential_key)});
}
char* glue_integration_mark_disconnected(const char* integration_id) {
  return text_answer("glue_integration_mark_disconnected", {text_of(integration_id)});
}
char* glue_integration_mark_error(const char* integration_id, const char* error_message) {
  return text_answer("glue_integration_mark_error", {text_of(integration_id), text_of(error_message)});
}
char* glue_start_oauth_flow(const char* integration_id) {
  return text_answer("glue_start_oauth_flow", {text_of(integration_id)});
}
char* glue_mcp_client_connect(const char* integration_id, const char* command, const char* args_json, const char* env_json) {
  return text_answer("glue_mcp_client_connect", {text_of(integration_id), text_of(command), text_of(args_json), text_of(env_json)});
}
char* glue_mcp_client_connect_http(const char* integration_id, const char* url, const char* headers_json) {
  return text_answer("glue_mcp_client_connect_http", {text_of(integration_id), text_of(url), text_of(headers_json)});
}
// Takes the same arguments as glue_mcp_client_connect_http but is recorded under its own name, so
// a test can tell which of the two the code chose.
char* glue_mcp_client_connect_http_unattended(const char* integration_id, const char* url, const char* headers_json) {
  return text_answer("glue_mcp_client_connect_http_unattended", {text_of(integration_id), text_of(url), text_of(headers_json)});
}
char* glue_mcp_client_disconnect(const char* integration_id) {
  return text_answer("glue_mcp_client_disconnect", {text_of(integration_id)});
}
bool glue_mcp_client_is_connected(const char* integration_id) {
  return next("glue_mcp_client_is_connected", {text_of(integration_id)}).flag;
}
char* glue_mcp_client_list_tools(const char* integration_id) {
  return text_answer("glue_mcp_client_list_tools", {text_of(integration_id)});
}
char* glue_mcp_client_list_connected(void) { return text_answer("glue_mcp_client_list_connected"); }
char* glue_mcp_client_sign_in_pending(const char* integration_id) {
  return text_answer("glue_mcp_client_sign_in_pending", {text_of(integration_id)});
}
bool glue_mcp_client_cancel_sign_in(const char* integration_id) {
  return next("glue_mcp_client_cancel_sign_in", {text_of(integration_id)}).flag;
}
// Nothing is returned, yet the call still goes through next(): it is recorded, its hook runs, and
// a scripted answer is used up together with its error.
void glue_mcp_client_end_sign_ins(void) { (void)next("glue_mcp_client_end_sign_ins"); }
bool glue_mcp_client_has_sign_in(const char* integration_id) {
  return next("glue_mcp_client_has_sign_in", {text_of(integration_id)}).flag;
}
bool glue_mcp_client_sign_in_finished(const char* integration_id) {
  return next("glue_mcp_client_sign_in_finished", {text_of(integration_id)}).flag;
}
char* glue_mcp_client_renewal_failure(const char* integration_id) {
  return text_answer("glue_mcp_client_renewal_failure", {text_of(integration_id)});
}
bool glue_mcp_client_sign_in_lost(const char* integration_id) {
  return next("glue_mcp_client_sign_in_lost", {text_of(integration_id)}).flag;
}
char* glue_mcp_client_sign_in_account(const char* integration_id) {
  return text_answer("glue_mcp_client_sign_in_account", {text_of(integration_id)});
}
char* glue_mcp_client_forget_sign_in(const char* integration_id) {
  return text_answer("glue_mcp_client_forget_sign_in", {text_of(integration_id)});
}

}  // extern "C"

// The curated catalog and the public registry.
extern "C" {

char* glue_get_mcps(void) { return text_answer("glue_get_mcps"); }
char* glue_get_mcp_env_vars(const char* mcp_id) { return text_answer("glue_get_mcp_env_vars", {text_of(mcp_id)}); }
char* glue_install_curated_mcp(const char* id) { return text_answer("glue_install_curated_mcp", {text_of(id)}); }
char* glue_install_mcp_registry_entry(const char* name) {
  return text_answer("glue_install_mcp_registry_entry", {text_of(name)});
}
// Limit and offset become arguments 3 and 4. Paging is not carried out; a responder can read them
// to give a different page for each offset.
char* glue_search_mcp_registry(const char* query, const char* category, const char* sort, uint32_t limit, uint32_t offset) {
  return text_answer("glue_search_mcp_registry",
                     {text_of(query), text_of(category), text_of(sort), std::to_string(limit), std::to_string(offset)});
}
char* glue_get_mcp_registry_categories(void) { return text_answer("glue_get_mcp_registry_categories"); }
uint32_t glue_get_mcp_registry_count(void) { return static_cast<uint32_t>(next("glue_get_mcp_registry_count").code); }
char* glue_refresh_mcp_registry(void) { return text_answer("glue_refresh_mcp_registry"); }
char* glue_get_mcp_registry_install_form(const char* name) {
  return text_answer("glue_get_mcp_registry_install_form", {text_of(name)});
}
char* glue_install_mcp_registry_entry_with_values(const char* name, const char* values_json) {
  return text_answer("glue_install_mcp_registry_entry_with_values", {text_of(name), text_of(values_json)});
}
char* glue_get_mcp_registry_state(void) { return text_answer("glue_get_mcp_registry_state"); }

}  // extern "C"

// Harness definitions, discovery and runtime; the local engine and the credential callbacks of the
// inference client.
namespace glue_fake {
namespace {
// Kept outside State as atomics, so they can be read without the mutex. reset() does not clear
// them; a later successful glue_inference_init replaces them.
std::atomic<GlueCredentialGetCallback> credential_get{nullptr};
std::atomic<GlueCredentialSetCallback> credential_set{nullptr};
}  // namespace

// Gives the test the installed pair, so it can call the credential functions as the core would.
// The two are loaded one after the other, so read them when no glue_inference_init is running.
std::pair<GlueCredentialGetCallback, GlueCredentialSetCallback> credential_callbacks() {
  return {credential_get.load(), credential_set.load()};
}
}  // namespace glue_fake

extern "C" {

char* glue_get_all_harnesses(void) { return text_answer("glue_get_all_harnesses"); }
char* glue_get_harness_settings_schema(const char* harness_id) {
  return text_answer("glue_get_harness_settings_schema", {text_of(harness_id)});
}
char* glue_read_harness_config(const char* harness_id) { return text_answer("glue_read_harness_config", {text_of(harness_id)}); }
// Returns the answer's code as a plain int32_t, not a bool, so a scripted zero and a failure code
// pass through as they are.
int32_t glue_write_harness_config_setting(const char* harness_id, const char* key, const char* value) {
  return next("glue_write_harness_config_setting", {text_of(harness_id), text_of(key), text_of(value)}).code;
}
char* glue_discover_harnesses(void) { return text_answer("glue_discover_harnesses"); }
char* glue_discover_binary(const char* binary_name, const char* default_paths_json) {
  return text_answer("glue_discover_binary", {text_of(binary_name), text_of(default_paths_json)});
}
bool glue_is_executable(const char* path) { return next("glue_is_executable", {text_of(path)}).flag; }
char* glue_expand_path(const char* path) { return text_answer("glue_expand_path", {text_of(path)}); }
HvResult glue_set_harness_configured_binary_path(const char* harness_id, const char* path) {
  return next("glue_set_harness_configured_binary_path", {text_of(harness_id), text_of(path)}).code;
}
HvResult glue_set_harness_port(const char* harness_id, int32_t port) {
  return next("glue_set_harness_port", {text_of(harness_id), std::to_string(port)}).code;
}
char* glue_get_harness_proposals(void) { return text_answer("glue_get_harness_proposals"); }
HvResult glue_accept_harness_proposal(const char* harness_id, const char* fields_json) {
  return next("glue_accept_harness_proposal", {text_of(harness_id), text_of(fields_json)}).code;
}
HvResult glue_dismiss_harness_proposal(const char* harness_id, const char* fields_json) {
  return next("glue_dismiss_harness_proposal", {text_of(harness_id), text_of(fields_json)}).code;
}
char* glue_get_harness_status(const char* harness_id) { return text_answer("glue_get_harness_status", {text_of(harness_id)}); }
char* glue_harness_list_statuses(void) { return text_answer("glue_harness_list_statuses"); }
char* glue_zeroclaw_pair(const char* harness_id, const char* code) {
  return text_answer("glue_zeroclaw_pair", {text_of(harness_id), text_of(code)});
}
char* glue_zeroclaw_pairing_state(const char* harness_id) { return text_answer("glue_zeroclaw_pairing_state", {text_of(harness_id)}); }
char* glue_zeroclaw_override_notes(void) { return text_answer("glue_zeroclaw_override_notes", {}); }
char* glue_zeroclaw_agents(const char* harness_id) { return text_answer("glue_zeroclaw_agents", {text_of(harness_id)}); }
HvResult glue_set_harness_agent(const char* harness_id, const char* alias) {
  return next("glue_set_harness_agent", {text_of(harness_id), text_of(alias)}).code;
}
bool glue_is_harness_configured(const char* harness_id) {
  return next("glue_is_harness_configured", {text_of(harness_id)}).flag;
}
HvResult glue_configure_harness(const char* harness_id) { return next("glue_configure_harness", {text_of(harness_id)}).code; }
HvResult glue_unconfigure_harness(const char* harness_id) {
  return next("glue_unconfigure_harness", {text_of(harness_id)}).code;
}
bool glue_connect_harness(const char* harness_id) { return next("glue_connect_harness", {text_of(harness_id)}).flag; }
bool glue_disconnect_harness(const char* harness_id) { return next("glue_disconnect_harness", {text_of(harness_id)}).flag; }
char* glue_run_harness_command(const char* binary_path, const char* args_json) {
  return text_answer("glue_run_harness_command", {text_of(binary_path), text_of(args_json)});
}
// The answer's text holds the events, one JSON object a line, delivered at once on the calling
// thread; its code is the handle. The callback is kept for fire_stream, like a party stream's.
uint64_t glue_harness_command_start(const char* binary_path, const char* args_json, const char* options_json,
                                    GlueStreamCallback callback, void* user_data) {
  {
    auto& s = glue_fake::state();
    std::lock_guard lock(s.mutex);
    // Stored even without a callback, and before next(), for the same reasons as in
    // stream_start(). It shares the same numbering for fire_stream.
    s.streams.emplace_back(callback, user_data);
  }
  const glue_fake::Answer a =
      next("glue_harness_command_start", {text_of(binary_path), text_of(args_json), text_of(options_json)});
  // An answer without text delivers nothing now, which suits a test that wants to send the events
  // itself through fire_stream.
  if (a.text && callback) {
    size_t from = 0;
    // Splits the text at line breaks. For "ab\n\nc", which is 5 long, the first pass sends "ab"
    // and moves to 3, the second finds an empty line and moves to 4, the third finds no break,
    // sends "c" and moves to 6, which ends the loop.
    while (from < a.text->size()) {
      size_t end = a.text->find('\n', from);
      // The last line needs no line break; without this, npos would be used as an end position and
      // wrap when 1 is added.
      if (end == std::string::npos) end = a.text->size();
      const std::string line = a.text->substr(from, end - from);
      // Called without the lock, so the callback may write to or cancel the command. The pointer
      // is good only during the call, because line is gone after each pass.
      if (!line.empty()) callback(line.c_str(), user_data);
      from = end + 1;
    }
  }
  return static_cast<uint64_t>(a.code);
}
bool glue_harness_command_write(uint64_t handle, const char* text) {
  return next("glue_harness_command_write", {std::to_string(handle), text_of(text)}).flag;
}
// The handle recorded is the number the start returned, as text. Cancelling does not remove the
// callback, so fire_stream can still deliver a late event.
bool glue_harness_command_cancel(uint64_t handle) {
  return next("glue_harness_command_cancel", {std::to_string(handle)}).flag;
}
HvResult glue_set_harness_api_key(const char* harness_id, const char* api_key) {
  return next("glue_set_harness_api_key", {text_of(harness_id), text_of(api_key)}).code;
}
bool glue_harness_has_api_key(const char* harness_id) { return next("glue_harness_has_api_key", {text_of(harness_id)}).flag; }
char* glue_harness_check_api_key(const char* harness_id) {
  return text_answer("glue_harness_check_api_key", {text_of(harness_id)});
}

bool glue_inference_init(GlueCredentialGetCallback get, GlueCredentialSetCallback set) {
  // The answer comes first because it decides whether the callbacks are kept. They are not
  // recorded as arguments; credential_callbacks() shows them.
  const bool installed = next("glue_inference_init").flag;
  // A refused start leaves the callbacks of an earlier successful one in place. A test that needs
  // them must therefore script an answer with the flag set.
  if (installed) {
    glue_fake::credential_get = get;
    glue_fake::credential_set = set;
  }
  return installed;
}
bool glue_inference_is_ambrel_available(void) { return next("glue_inference_is_ambrel_available").flag; }
bool glue_inference_connect_ambrel(void) { return next("glue_inference_connect_ambrel").flag; }
bool glue_inference_connect_ambrel_only(void) { return next("glue_inference_connect_ambrel_only").flag; }
bool glue_inference_shutdown(void) { return next("glue_inference_shutdown").flag; }
bool glue_inference_has_credential(const char* provider_id) {
  return next("glue_inference_has_credential", {text_of(provider_id)}).flag;
}
char* glue_inference_list_models(const char* provider_id, const char* api_format) {
  return text_answer("glue_inference_list_models", {text_of(provider_id), text_of(api_format)});
}
// Recorded apart from glue_inference_list_models, with the address as argument 2, so the two need
// separate scripted answers.
char* glue_inference_list_models_at(const char* provider_id, const char* api_format, const char* base_url) {
  return text_answer("glue_inference_list_models_at", {text_of(provider_id), text_of(api_format), text_of(base_url)});
}

// Conversations, their participants, messages, attachments, reactions and party sessions.
char* glue_get_conversation(const char* conversation_id) {
  return text_answer("glue_get_conversation", {text_of(conversation_id)});
}
// The limit is recorded first and the flag second, for example "50" and "true". Neither filters
// the scripted text.
char* glue_list_conversations(uint32_t limit, bool include_archived) {
  return text_answer("glue_list_conversations", {std::to_string(limit), flag_text(include_archived)});
}
char* glue_get_archived_conversations(uint32_t limit) {
  return text_answer("glue_get_archived_conversations", {std::to_string(limit)});
}
char* glue_get_workspaces(const char* parent_id) { return text_answer("glue_get_workspaces", {text_of(parent_id)}); }
char* glue_create_conversation(const char* title, const char* parent_id, const char* visibility) {
  return text_answer("glue_create_conversation", {text_of(title), text_of(parent_id), text_of(visibility)});
}
bool glue_update_conversation_title(const char* conversation_id, const char* title) {
  return next("glue_update_conversation_title", {text_of(conversation_id), text_of(title)}).flag;
}
bool glue_update_conversation_metadata(const char* conversation_id, const char* metadata) {
  return next("glue_update_conversation_metadata", {text_of(conversation_id), text_of(metadata)}).flag;
}
bool glue_set_conversation_pinned(const char* conversation_id, bool pinned) {
  return next("glue_set_conversation_pinned", {text_of(conversation_id), flag_text(pinned)}).flag;
}
char* glue_get_session_working_directory(const char* session_id) {
  return text_answer("glue_get_session_working_directory", {text_of(session_id)});
}
bool glue_set_session_working_directory(const char* session_id, const char* folder) {
  return next("glue_set_session_working_directory", {text_of(session_id), text_of(folder)}).flag;
}
bool glue_set_conversation_archived(const char* conversation_id, bool archived) {
  return next("glue_set_conversation_archived", {text_of(conversation_id), flag_text(archived)}).flag;
}
bool glue_delete_conversation(const char* conversation_id) {
  return next("glue_delete_conversation", {text_of(conversation_id)}).flag;
}
bool glue_update_self_profile(const char* display_name, const char* context) {
  return next("glue_update_self_profile", {text_of(display_name), text_of(context)}).flag;
}
// The count is the answer's code, so it is scripted as a number and not as text.
int64_t glue_get_child_message_count(const char* conversation_id) {
  return next("glue_get_child_message_count", {text_of(conversation_id)}).code;
}
// Optional fields passed as null keep their place in the record, so the display name is argument 3
// whether or not a role is given.
char* glue_create_conversation_participant(const char* conversation_id, const char* agent_id, const char* role,
                                           const char* display_name) {
  return text_answer("glue_create_conversation_participant",
                     {text_of(conversation_id), text_of(agent_id), text_of(role), text_of(display_name)});
}
char* glue_get_conversation_participants(const char* conversation_id) {
  return text_answer("glue_get_conversation_participants", {text_of(conversation_id)});
}
bool glue_update_participant_config(const char* conversation_id, const char* participant_id, const char* role,
                                    const char* config_json) {
  return next("glue_update_participant_config",
              {text_of(conversation_id), text_of(participant_id), text_of(role), text_of(config_json)})
      .flag;
}
bool glue_remove_conversation_participant(const char* conversation_id, const char* participant_id, const char* role) {
  return next("glue_remove_conversation_participant", {text_of(conversation_id), text_of(participant_id), text_of(role)})
      .flag;
}
char* glue_search_messages(const char* query, uint32_t limit) {
  return text_answer("glue_search_messages", {text_of(query), std::to_string(limit)});
}
// Nothing is stored: a later glue_get_messages does not contain this message unless its own answer
// says so. Null parent, branch or metadata are recorded without a value, which lets a test see
// that they were left out.
char* glue_add_message(const char* conversation_id, const char* author_id, const char* content, const char* parent_id,
                       const char* branch_id, const char* metadata) {
  return text_answer("glue_add_message", {text_of(conversation_id), text_of(author_id), text_of(content),
                                          text_of(parent_id), text_of(branch_id), text_of(metadata)});
}
char* glue_get_messages(const char* conversation_id, uint32_t limit) {
  return text_answer("glue_get_messages", {text_of(conversation_id), std::to_string(limit)});
}
char* glue_get_message(const char* message_id) { return text_answer("glue_get_message", {text_of(message_id)}); }
char* glue_get_branch_messages(const char* leaf_message_id) {
  return text_answer("glue_get_branch_messages", {text_of(leaf_message_id)});
}
char* glue_get_sibling_messages(const char* message_id) {
  return text_answer("glue_get_sibling_messages", {text_of(message_id)});
}
bool glue_update_message_content(const char* message_id, const char* content) {
  return next("glue_update_message_content", {text_of(message_id), text_of(content)}).flag;
}
bool glue_set_message_include_in_context(const char* message_id, bool include) {
  return next("glue_set_message_include_in_context", {text_of(message_id), flag_text(include)}).flag;
}
bool glue_delete_message(const char* message_id) { return next("glue_delete_message", {text_of(message_id)}).flag; }
char* glue_message_deletion_note(const char* message_id) { return text_answer("glue_message_deletion_note", {text_of(message_id)}); }
// The index is the second argument and is stored as text among seven strings, so the caption ends
// up as argument 7.
char* glue_add_attachment(const char* message_id, int32_t idx, const char* kind, const char* mime_type, const char* filename,
                          const char* content_sha, const char* url, const char* caption) {
  return text_answer("glue_add_attachment", {text_of(message_id), std::to_string(idx), text_of(kind), text_of(mime_type),
                                             text_of(filename), text_of(content_sha), text_of(url), text_of(caption)});
}
char* glue_get_attachments(const char* message_id) { return text_answer("glue_get_attachments", {text_of(message_id)}); }
char* glue_party_get_reaction_summaries(const char* session_id, const char* message_ids_json,
                                        const char* viewer_participant_id) {
  return text_answer("glue_party_get_reaction_summaries",
                     {text_of(session_id), text_of(message_ids_json), text_of(viewer_participant_id)});
}
char* glue_party_toggle_reaction(const char* session_id, const char* message_id, const char* emoji) {
  return text_answer("glue_party_toggle_reaction", {text_of(session_id), text_of(message_id), text_of(emoji)});
}
char* glue_party_get_message_reactions(const char* session_id, const char* message_id) {
  return text_answer("glue_party_get_message_reactions", {text_of(session_id), text_of(message_id)});
}
char* glue_party_create_session(void) { return text_answer("glue_party_create_session"); }
// Only starts the stream and returns the scripted handle; no event is sent until the test calls
// fire_stream. The user data is handed back unchanged with each event, so it must stay valid as
// long as the test fires.
uint64_t glue_party_send_message(const char* session_id, const char* content, const char* format_id, const char* attachments_json,
                                 GlueStreamCallback callback, void* user_data) {
  return stream_start("glue_party_send_message", {text_of(session_id), text_of(content), text_of(format_id), text_of(attachments_json)},
                      callback, user_data);
}
// Has the agent as argument 1, so content and what follows sit one place further on than in
// glue_party_send_message.
uint64_t glue_party_invoke_in_private(const char* session_id, const char* agent_id, const char* content, const char* format_id,
                                      const char* attachments_json, GlueStreamCallback callback, void* user_data) {
  return stream_start("glue_party_invoke_in_private",
                      {text_of(session_id), text_of(agent_id), text_of(content), text_of(format_id), text_of(attachments_json)},
                      callback, user_data);
}
// Only records the request. It neither sends a closing event nor drops the stream's entry, so a
// test that expects one fires it itself.
HvResult glue_party_cancel(uint64_t stream_id) { return next("glue_party_cancel", {std::to_string(stream_id)}).code; }
HvResult glue_party_leave_session(const char* session_id) { return next("glue_party_leave_session", {text_of(session_id)}).code; }
HvResult glue_party_answer_approval(const char* approval_id, const char* decision) {
  return next("glue_party_answer_approval", {text_of(approval_id), text_of(decision)}).code;
}
char* glue_get_harness_approval_policy(const char* harness_id) {
  return text_answer("glue_get_harness_approval_policy", {text_of(harness_id)});
}
HvResult glue_set_harness_approval_policy(const char* harness_id, const char* policy) {
  return next("glue_set_harness_approval_policy", {text_of(harness_id), text_of(policy)}).code;
}
// Shares its numbering with party streams and harness commands; the request is recorded as one
// JSON text.
uint64_t glue_inference_stream(const char* request_json, GlueStreamCallback callback, void* user_data) {
  return stream_start("glue_inference_stream", {text_of(request_json)}, callback, user_data);
}
bool glue_inference_cancel(uint64_t stream_id) { return next("glue_inference_cancel", {std::to_string(stream_id)}).flag; }
HvResult glue_party_seat_agent(const char* session_id, const char* agent_id) {
  return next("glue_party_seat_agent", {text_of(session_id), text_of(agent_id)}).code;
}
HvResult glue_party_unseat_agent(const char* session_id, const char* agent_id) {
  return next("glue_party_unseat_agent", {text_of(session_id), text_of(agent_id)}).code;
}
HvResult glue_party_set_moderator(const char* session_id, const char* agent_id) {
  return next("glue_party_set_moderator", {text_of(session_id), text_of(agent_id)}).code;
}

}  // extern "C"

// The LifeMap canvas.
namespace glue_fake {
namespace {
// Guards the two canvas callbacks below, apart from State's mutex, and the two are not held
// together anywhere. reset() does not touch these callbacks; they go away when unregistered.
std::mutex lifemap_mutex;
GlueLifeMapSelectionCallback lifemap_selection = nullptr;
GlueLifeMapNavigationCallback lifemap_navigation = nullptr;

// Writes a coordinate in short form, so tests can compare it with what they typed: 1.5 gives "1.5"
// and 100 gives "100", where std::to_string would give "1.500000". %g keeps six significant
// digits, so 1234567 becomes "1.23457e+06".
std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}
}  // namespace

// Passes the values straight to the registered callback on the calling thread, or does nothing
// without one. The copy is taken first so that the callback may unregister itself without waiting
// for its own lock.
void fire_lifemap_selection(uint32_t kind, const char* node_id, const char* node_kind, const char* node_name,
                            float screen_x, float screen_y) {
  GlueLifeMapSelectionCallback callback;
  {
    std::lock_guard lock(lifemap_mutex);
    callback = lifemap_selection;
  }
  if (callback) callback(kind, node_id, node_kind, node_name, screen_x, screen_y);
}

// Works like the selection variant but on its own callback; registering one does not enable the
// other. The depth is passed on as given and is not checked against the breadcrumb JSON.
void fire_lifemap_navigation(uint32_t kind, const char* node_id, const char* breadcrumb_json, uint32_t depth) {
  GlueLifeMapNavigationCallback callback;
  {
    std::lock_guard lock(lifemap_mutex);
    callback = lifemap_navigation;
  }
  if (callback) callback(kind, node_id, breadcrumb_json, depth);
}

// True while either callback is set, so it turns false only after both have been unregistered.
bool has_lifemap_callbacks() {
  std::lock_guard lock(lifemap_mutex);
  return lifemap_selection != nullptr || lifemap_navigation != nullptr;
}
}  // namespace glue_fake

using glue_fake::num;

extern "C" {

// Sizes are recorded as whole numbers, unlike the coordinates below, which go through num().
bool glue_skiv_lifemap_initialize_cpu(uint32_t width, uint32_t height) {
  return next("glue_skiv_lifemap_initialize_cpu", {std::to_string(width), std::to_string(height)}).flag;
}
// Leaves the canvas callbacks registered, so a test can check with has_lifemap_callbacks() that
// the caller removed them itself.
void glue_skiv_lifemap_shutdown(void) { next("glue_skiv_lifemap_shutdown"); }
bool glue_skiv_lifemap_resize(uint32_t width, uint32_t height) {
  return next("glue_skiv_lifemap_resize", {std::to_string(width), std::to_string(height)}).flag;
}
int32_t glue_skiv_lifemap_render_frame(void) { return next("glue_skiv_lifemap_render_frame").code; }
bool glue_skiv_lifemap_reload(void) { return next("glue_skiv_lifemap_reload").flag; }
// The click count comes first, then x and y. The flag returned is the scripted one; no hit test
// takes place.
bool glue_skiv_lifemap_mouse_down(uint32_t click_count, float x, float y) {
  return next("glue_skiv_lifemap_mouse_down", {std::to_string(click_count), num(x), num(y)}).flag;
}
bool glue_skiv_lifemap_mouse_up(uint32_t click_count, float x, float y) {
  return next("glue_skiv_lifemap_mouse_up", {std::to_string(click_count), num(x), num(y)}).flag;
}
bool glue_skiv_lifemap_mouse_moved(float x, float y) { return next("glue_skiv_lifemap_mouse_moved", {num(x), num(y)}).flag; }
bool glue_skiv_lifemap_mouse_dragged(float x, float y) {
  return next("glue_skiv_lifemap_mouse_dragged", {num(x), num(y)}).flag;
}
bool glue_skiv_lifemap_mouse_exited(void) { return next("glue_skiv_lifemap_mouse_exited").flag; }
bool glue_skiv_lifemap_pan(float dx, float dy) { return next("glue_skiv_lifemap_pan", {num(dx), num(dy)}).flag; }
bool glue_skiv_lifemap_zoom(float delta, float focus_x, float focus_y) {
  return next("glue_skiv_lifemap_zoom", {num(delta), num(focus_x), num(focus_y)}).flag;
}
// Puts the phase in front, which moves the delta to argument 1 and the focus point to 2 and 3.
bool glue_skiv_lifemap_zoom_with_phase(uint32_t phase, float delta, float focus_x, float focus_y) {
  return next("glue_skiv_lifemap_zoom_with_phase", {std::to_string(phase), num(delta), num(focus_x), num(focus_y)}).flag;
}
bool glue_skiv_lifemap_set_camera(float pan_x, float pan_y, float zoom) {
  return next("glue_skiv_lifemap_set_camera", {num(pan_x), num(pan_y), num(zoom)}).flag;
}
// The camera is scripted as text with three numbers and commas: "10,-5,1.5" sets the pan to 10 and
// -5 and the zoom to 1.5. It is not linked to glue_skiv_lifemap_set_camera, whose values are only
// recorded.
bool glue_skiv_lifemap_get_camera(float* pan_x, float* pan_y, float* zoom) {
  const auto answer = next("glue_skiv_lifemap_get_camera");
  // The outputs are written only when everything is there. Otherwise they keep the caller's values
  // while the flag is still returned, and a text that stops early, such as "10,5", leaves the zoom
  // as it was.
  if (answer.flag && answer.text && pan_x && pan_y && zoom)
    std::sscanf(answer.text->c_str(), "%f,%f,%f", pan_x, pan_y, zoom);
  return answer.flag;
}
bool glue_skiv_lifemap_reset_camera(void) { return next("glue_skiv_lifemap_reset_camera").flag; }
bool glue_skiv_lifemap_focus_node(const char* node_id) {
  return next("glue_skiv_lifemap_focus_node", {text_of(node_id)}).flag;
}
bool glue_skiv_lifemap_pop_focus_to_depth(uint32_t depth) {
  return next("glue_skiv_lifemap_pop_focus_to_depth", {std::to_string(depth)}).flag;
}
bool glue_skiv_lifemap_query_pagerank2(const char* scope) {
  return next("glue_skiv_lifemap_query_pagerank2", {text_of(scope)}).flag;
}
// The frame is scripted by its size as text, such as "4x2". It returns false, with no output
// touched, when the flag is off or an output pointer is null.
bool glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height) {
  const auto answer = next("glue_skiv_lifemap_capture_frame_rgba");
  if (!answer.flag || !bytes || !length || !width || !height) return false;
  *bytes = nullptr;
  *length = 0;
  unsigned w = 0, h = 0;
  // A missing, unreadable or zero size means success without a frame: the buffer is null, the
  // length 0, and width and height are not written. The zero check also protects the subtraction
  // below, which would wrap for an empty frame.
  if (!answer.text || std::sscanf(answer.text->c_str(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0) return true;
  // One byte less than the frame, because hand_out() adds the terminator: "4x2" needs 4 * 2 * 4 =
  // 32 bytes, made of 31 filler bytes and a final zero. Coming from hand_out(), the buffer is in
  // the ledger and is released with glue_free_bytes.
  char* buffer = glue_fake::hand_out(std::string(static_cast<size_t>(w) * h * 4 - 1, '\x7f'));
  *bytes = reinterpret_cast<uint8_t*>(buffer);
  *length = static_cast<size_t>(w) * h * 4;
  *width = w;
  *height = h;
  return true;
}
// Fills the caller's buffer with one colour taken from the answer's code. The stride is in bytes
// and must be at least width * 4, and dst must reach to the end of the last row, since neither is
// checked.
bool glue_skiv_lifemap_copy_presented_frame(uint8_t* dst, size_t stride, uint32_t width, uint32_t height) {
  const auto answer = next("glue_skiv_lifemap_copy_presented_frame",
                           {std::to_string(stride), std::to_string(width), std::to_string(height)});
  // The buffer is left untouched in this case, so a test can check that the old content stays.
  if (!answer.flag) return false;
  const auto colour = static_cast<uint32_t>(answer.code);
  // The highest byte goes first: a code of 0x11223344 writes 11, 22, 33, 44 for each pixel.
  // Shifting makes this independent of the machine's byte order, which copying the number directly
  // would not.
  const uint8_t rgba[4] = {static_cast<uint8_t>(colour >> 24), static_cast<uint8_t>(colour >> 16),
                           static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)};
  // Rows start at multiples of the stride, so padding is skipped: with width 3 and stride 16,
  // bytes 12 to 15 of each row keep their content.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + y * stride + x * 4, rgba, 4);
  return true;
}
// The callback is kept whatever the answer's flag says, so a scripted refusal still leaves it able
// to fire. The function pointer is not recorded as an argument.
bool glue_skiv_lifemap_register_selection_callback(GlueLifeMapSelectionCallback callback) {
  {
    // Held only for the assignment. next() may run a hook that fires a selection, and that needs
    // this mutex again.
    std::lock_guard lock(glue_fake::lifemap_mutex);
    glue_fake::lifemap_selection = callback;
  }
  return next("glue_skiv_lifemap_register_selection_callback").flag;
}
// Clears the callback before the call is recorded, so a selection fired from this function's hook
// reaches nobody.
bool glue_skiv_lifemap_unregister_selection_callback(void) {
  {
    std::lock_guard lock(glue_fake::lifemap_mutex);
    glue_fake::lifemap_selection = nullptr;
  }
  return next("glue_skiv_lifemap_unregister_selection_callback").flag;
}
// Follows the same order as the selection callback: set first, then record. A hook on this name
// can therefore fire a navigation at once.
bool glue_skiv_lifemap_register_navigation_callback(GlueLifeMapNavigationCallback callback) {
  {
    std::lock_guard lock(glue_fake::lifemap_mutex);
    glue_fake::lifemap_navigation = callback;
  }
  return next("glue_skiv_lifemap_register_navigation_callback").flag;
}
// Removes only the navigation callback. It can be called with none registered, and is recorded in
// that case too.
bool glue_skiv_lifemap_unregister_navigation_callback(void) {
  {
    std::lock_guard lock(glue_fake::lifemap_mutex);
    glue_fake::lifemap_navigation = nullptr;
  }
  return next("glue_skiv_lifemap_unregister_navigation_callback").flag;
}

// Compute providers, targets and access modes.
char* glue_list_compute_providers(const char* category) {
  return text_answer("glue_list_compute_providers", {text_of(category)});
}
char* glue_list_access_modes(const char* provider_id) {
  return text_answer("glue_list_access_modes", {text_of(provider_id)});
}
char* glue_list_compute_targets(void) { return text_answer("glue_list_compute_targets"); }
// Does not alter what glue_list_access_modes returns; script a new list if the code under test
// reads it again afterwards.
bool glue_set_active_access_mode(const char* provider_id, const char* mode_id) {
  return next("glue_set_active_access_mode", {text_of(provider_id), text_of(mode_id)}).flag;
}
char* glue_create_compute_target(const char* config_json) {
  return text_answer("glue_create_compute_target", {text_of(config_json)});
}
bool glue_delete_compute_target(const char* id) { return next("glue_delete_compute_target", {text_of(id)}).flag; }

// The content store and the default prompts.
char* glue_content_store_from_path(const char* path) {
  return text_answer("glue_content_store_from_path", {text_of(path)});
}
char* glue_content_get_path(const char* reference) {
  return text_answer("glue_content_get_path", {text_of(reference)});
}
// Answers from its own flag and does not look at earlier glue_content_store_from_path calls, so a
// test that stores and then checks has to script both.
bool glue_content_exists(const char* reference) { return next("glue_content_exists", {text_of(reference)}).flag; }
char* glue_get_default_party_prompt(void) { return text_answer("glue_get_default_party_prompt"); }
char* glue_get_default_moderator_prompt(void) { return text_answer("glue_get_default_moderator_prompt"); }

}  // extern "C"
