#pragma once
// A stand-in for the core's C library, built against glue.h and never linked with the real one:
// tests of the application's facade script what each C function answers and see what it was
// called with. It defines the functions of the life cycle, errors, events, app bridge, MCP
// server, snapshots and tunnel sections, the life graph (nodes, edges, entries, analyses),
// integrations with their MCP clients, the curated catalog and the public registry, the roster
// (agents, listings, loadouts, party formats, registry synchronisation), moves, and conversations with
// their participants, messages, attachments, reactions and party sessions.
//
// - Answers: each call takes the next scripted answer for its function (or the default answer:
//   NULL, code 0, true, number 0). An answer may set the calling thread's last error.
// - The last error is per thread, as in the core; a success leaves it alone.
// - Every call is recorded with its arguments and thread.
// - Strings handed out are counted: every one must come back to glue_free_string exactly once;
//   a string freed twice or never handed out is counted as a bad release (and not freed).
// - Callbacks registered through glue.h are fired by the test, from whatever thread it chooses.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glue.h"

namespace glue_fake {

struct Answer {
  std::optional<std::string> text;   // for functions returning a string: NULL when none
  int32_t code = 0;                  // for HvResult functions and numbers (ports, counts)
  bool flag = true;                  // for bool functions
  std::optional<std::string> error;  // set as the calling thread's last error
};

struct Call {
  std::string function;
  std::vector<std::optional<std::string>> args;  // texts as passed (numbers in decimal)
  std::thread::id thread;
};

// Forgets answers, calls, hooks and callbacks; the string counters start again (live strings of
// the earlier test count as leaked only through live_strings()).
void reset();
// Queues an answer for the function's next call.
void script(const std::string& function, Answer answer);
// Answers the function's calls from their arguments whenever no scripted answer is queued.
void respond(const std::string& function, std::function<Answer(const std::vector<std::optional<std::string>>&)> responder);
// Runs `hook` inside every call of the function, before it answers (on the calling thread).
void on_call(const std::string& function, std::function<void()> hook);
std::vector<Call> calls();
std::vector<Call> calls_of(const std::string& function);

// Sets or clears the calling thread's last error, as a failing core call would.
void set_last_error(std::optional<std::string> text);

// Strings handed out and not yet released; releases of unknown or already released strings.
size_t live_strings();
size_t bad_releases();
size_t strings_handed_out();

// The registered callbacks, called on the calling thread (nothing happens when none is stored).
void fire_event(const char* name, const char* payload);
// Calls the bridge callback and returns its reply as text (none for NULL), freeing the reply
// with free() as the core does.
std::optional<std::string> fire_bridge(const char* command, const char* payload);
// Calls the stream callback of the n-th stream start (glue_party_send_message,
// glue_party_invoke_in_private, glue_inference_stream or glue_harness_command_start, counted from 0
// since the last reset) with its user data; false when there was no such start.
bool fire_stream(size_t start, const char* eventJson);
bool has_bridge();

// Whether glue_is_initialized answers true (false at first).
void set_initialized(bool initialized);

}  // namespace glue_fake

#include <utility>

namespace glue_fake {
// The credential callbacks the last successful glue_inference_init installed (null before).
std::pair<GlueCredentialGetCallback, GlueCredentialSetCallback> credential_callbacks();
}  // namespace glue_fake

namespace glue_fake {
// The LifeMap canvas stand-ins. Numbers are recorded with "%g". A render answers its code (the
// redraw hint); copy_presented_frame fills every pixel with the colour of its answer's code as
// 0xRRGGBBAA; capture_frame_rgba hands out a buffer when its answer's text is "<width>x<height>"
// (released with glue_free_bytes, counted like strings); get_camera reads "<pan x>,<pan y>,<zoom>".
// The registered canvas callbacks, called on the calling thread (nothing when none is stored).
void fire_lifemap_selection(uint32_t kind, const char* node_id, const char* node_kind, const char* node_name,
                            float screen_x, float screen_y);
void fire_lifemap_navigation(uint32_t kind, const char* node_id, const char* breadcrumb_json, uint32_t depth);
bool has_lifemap_callbacks();
}  // namespace glue_fake
