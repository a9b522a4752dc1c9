#pragma once
// What the life graph's tool handlers share: the entity type check, the graph lock with its
// "Database lock error", and debug texts of the diagnostics.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/events/events.hpp"
#include "core/tools/toolbox.hpp"
#include "vinrow/shared_graph.hpp"

namespace kivo::tools::support {

// "Missing required field: entity_type" or "Unknown entity type: <text>" (exact, case-sensitive).
std::expected<std::string, ToolCallResult> entity_type(const Json& arguments);

// Runs f(Graph&) with the graph lock held and returns its result; "Database lock error" when the
// lock is poisoned, without touching the graph.
template <class F>
ToolCallResult with_graph(const ToolboxContext& context, F&& f) {
  auto guard = context.graph->lock();
  if (!guard) return ToolCallResult::error("Database lock error");
  return std::forward<F>(f)(**guard);
}

// As with_graph for handlers that only read: f(const Graph&) runs beside other readers and waits
// only while a change holds the lock.
template <class F>
ToolCallResult read_graph(const ToolboxContext& context, F&& f) {
  auto guard = context.graph->read();
  if (!guard) return ToolCallResult::error("Database lock error");
  return std::forward<F>(f)(**guard);
}

// Core events of a change, queued while the graph lock is held.
using PendingEvents = std::vector<events::KivoEvent>;

// As with_graph, for handlers that change the graph: f(Graph&, PendingEvents&) queues an event
// after each change that succeeded, and the queue is fired in order once the lock is released, so
// an event callback may read the graph again.
template <class F>
ToolCallResult with_graph_events(const ToolboxContext& context, F&& f) {
  PendingEvents pending;
  ToolCallResult result = [&] {
    auto guard = context.graph->lock();
    if (!guard) return ToolCallResult::error("Database lock error");
    return std::forward<F>(f)(**guard, pending);
  }();
  for (auto& event : pending) events::callback::fire(std::move(event));
  return result;
}

// Who a call is made by as the workspace stores it (a move's `made_by`, an entry's `author`): the
// agent the server verified with its token, else "anonymous". Never what the arguments claim, so
// no call through the tools is "the user": only the application resolves moves as the user.
std::string caller(const ToolCall& call);

// A move changes or goes only at the hands of the agent that proposed it: the refusal when the
// stored move's agent is not the caller (an anonymous caller owns only moves proposed without an
// agent). `what` is "update" or "delete". None for a move that is not stored: the graph names it.
std::optional<ToolCallResult> refuse_foreign_move(const vinrow::Graph& graph, const ToolCall& call, std::string_view id,
                                                  std::string_view what);

// A structured answer with its timestamps in the context's zone.
ToolCallResult localized(Json value, const ToolboxContext& context);

// {"ABOUT": 2, "HAS": 1}: the edges counted per upper-case label, ordered by label.
std::string debug_label_counts(const std::vector<vinrow::TypedEdge>& edges);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);

}  // namespace kivo::tools::support
