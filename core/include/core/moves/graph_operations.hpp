#pragma once
// One graph operation of a graph callback (and of the Python graph functions): create_node,
// add_edge, update_node or delete_node, given as a JSON object. The graph lock is held for the
// operation's graph calls only; its core event is fired after the lock is released. Ids and values
// reach the graph as bound parameters; only field names checked against [A-Za-z0-9_] are written
// into statement text.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/moves/callback_definition.hpp"

namespace vinrow {
class SharedGraph;
}

namespace kivo::moves {

struct GraphOperationOutcome {
  std::optional<std::string> message;
  JsonText result;  // {"operation", ...ids}
};

// The fields update_node may not set: changing them would clash ids or leave the node unreadable.
inline constexpr std::string_view kProtectedNodeFields[] = {"id", "kind", "created_at"};

std::expected<GraphOperationOutcome, std::string> execute_graph_operation(const JsonText& operation,
                                                                         vinrow::SharedGraph& graph);

}  // namespace kivo::moves
