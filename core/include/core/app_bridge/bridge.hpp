#pragma once
// The app command bridge: the one callback through which the core asks the desktop application to
// do what only it can (its settings, the keychain, navigation, the local engine, screenshots). The
// application registers a C function; the core sends a command name and a JSON payload and reads a
// JSON reply. Calls run on threads of their own with a time limit, so a hung application holds no
// database thread or connection, and a late reply is still released exactly once.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/error.hpp"

namespace kivo::app_bridge {

// Takes the command and the payload as NUL-terminated UTF-8 JSON text; returns a NUL-terminated
// UTF-8 JSON text allocated with malloc (the core frees it), or null.
using Callback = char* (*)(const char* command, const char* payload);

// Stores the callback, replacing any earlier one; null empties the slot.
void register_app_bridge(Callback callback);
// Releases a text the callback returned; null is ignored.
void free_bridge_result(char* text);

// Runs one command on the calling thread and waits for the application without a limit.
// Failures: "App bridge callback not registered", "Invalid argument: Invalid command string: ...",
// "App bridge callback returned null", "App bridge callback returned invalid UTF-8: ...",
// "App bridge callback returned invalid JSON: ...", "App bridge command '<c>' failed: <error>".
HvExpected<nlohmann::ordered_json> call_app(std::string_view command, const nlohmann::ordered_json& payload);

// The entry of the command API: runs call_app on a bridge thread and waits at most the bridge's
// time limit ("App bridge command '<c>' timed out") or until end_pending_calls ("App bridge
// command '<c>' cancelled").
HvExpected<nlohmann::ordered_json> call_app_bridge(std::string_view command, const nlohmann::ordered_json& payload);

// The entry of move callbacks of type cli: only the navigation commands pass; any other is refused
// with "App bridge command '<c>' is not available to move callbacks" before the application is asked.
HvExpected<nlohmann::ordered_json> call_app_for_move_callback(std::string_view command,
                                                              const nlohmann::ordered_json& payload);
// The commands a move callback may send, in the order messages list them.
inline constexpr std::string_view kMoveCallbackCommands[] = {"navigate.widget", "navigate.party", "navigate.attic"};
bool is_move_callback_command(std::string_view command);

// Ends every wait of call_app_bridge in progress now (the server stopping, the core shutting
// down); a callback already running goes on alone and its reply is released when it returns.
// Later calls wait as usual.
void end_pending_calls();

// How long call_app_bridge waits (default 60 s).
void set_bridge_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds bridge_timeout();

}  // namespace kivo::app_bridge
