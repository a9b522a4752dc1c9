#pragma once
// Core events: how the core tells the application that the life graph changed, and that an MCP
// server's sign-in started or stopped waiting for the user's browser. An event is a name
// ("node_created") and a compact JSON payload {"type":..., "data":{...}}; it leaves the core through
// the one process-wide event callback, a C function the application registers. Firing is
// synchronous on the changing thread, after the change succeeded and once the graph lock is
// released, in the order of the changes; so the callback may read the graph again (through the C
// interface), but must copy what it keeps, return promptly and be safe to enter from several
// threads at once. Firing sites queue their events while they hold a lock and fire after it.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kivo::events {

struct NodeCreated {
  std::string node_id;
  std::string kind;
};
struct NodeUpdated {
  std::string node_id;
  std::string kind;
};
struct NodeDeleted {
  std::string node_id;
  std::string kind;
};
struct EdgeAdded {
  std::string edge_id;
  std::string from_type;
  std::string from_id;
  std::string to_type;
  std::string to_id;
};
struct EdgeResolved {
  std::string edge_id;
};
struct EdgeFulfilled {
  std::string edge_id;
};
struct EdgeDeleted {
  std::string edge_id;
};
// Nothing in the core fires it; the application listens for it by name.
struct AgentStatusChanged {
  std::string agent_id;
  std::string state;
};
struct MoveCreated {
  std::string move_id;
  std::optional<std::string> agent_id;  // null in the payload when the call carried no agent
};
struct MoveResolved {
  std::string move_id;
  std::string status;
};
struct MoveDeleted {
  std::string move_id;
};
struct EntryCreated {
  std::string entry_id;
};
struct EntryUpdated {
  std::string entry_id;
};
struct EntryDeleted {
  std::string entry_id;
};
// An integration's sign-in waits for the user's browser (or a later one replaced it): what to show
// where the user waits, as the sign-in board holds it.
struct McpSignInStarted {
  std::string integration_id;
  std::string server;
  std::string url;
  std::string prompt;
};
// It stopped waiting: signed in, refused, timed out or cancelled.
struct McpSignInEnded {
  std::string integration_id;
};

// The sixteen kinds, in this order.
class KivoEvent {
 public:
  using Variant = std::variant<NodeCreated, NodeUpdated, NodeDeleted, EdgeAdded, EdgeResolved, EdgeFulfilled, EdgeDeleted,
                               AgentStatusChanged, MoveCreated, MoveResolved, MoveDeleted, EntryCreated, EntryUpdated,
                               EntryDeleted, McpSignInStarted, McpSignInEnded>;

  template <class T>
  KivoEvent(T event) : v_(std::move(event)) {}

  // "node_created", "edge_added", ...: the kind's name in snake case.
  std::string_view name() const;
  // {"type":"<name>","data":{<fields in declared order, as JSON strings>}} without any blank;
  // every control character escaped, so the text is one line and holds no NUL.
  std::string payload_json() const;

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

namespace callback {

// The application's function: the event name and the payload JSON, both NUL-terminated UTF-8,
// valid only during the call.
extern "C" {
typedef void (*EventCallback)(const char* event_name, const char* payload_json);
}

// Stores the callback, replacing any earlier one (null leaves no usable callback), and logs
// "Event callback registered".
void register_callback(EventCallback callback);
// Empties the slot and logs "Event callback unregistered".
void unregister_callback();
// Whether the slot holds a function.
bool has_callback();
// Delivers one event to the registered callback on this thread and waits for it to return; without
// a callback the event is dropped at the cost of one atomic load. Never fails.
void fire(KivoEvent event);

}  // namespace callback

}  // namespace kivo::events
