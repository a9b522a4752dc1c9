#pragma once
// Statements that read nothing but the nodes of one `id`, so that they can be answered from those
// nodes alone (read from the store through its id index) instead of the whole graph.
#include <optional>
#include <string>
#include <unordered_map>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::executor {

// The `id` text when the statement is one MATCH of a single node `(v ...)` whose rows can only be
// nodes with that `id`: pinned by the pattern's property map (`{id: k}`) or by a WHERE conjunct
// `v.id = k` whose other conjuncts cannot fail (the rule under which a scan reads only that id's
// nodes, so that no other node's error is lost), k a literal or parameter holding a text. Every
// expression of the statement must read no more than the row's node (no pattern, subquery or
// function other than `labels` and `count`), so that the same rows, values and errors come from
// a graph holding just those nodes.
std::optional<std::string> point_lookup_id(const ast::Statement& statement, const std::unordered_map<std::string, Value>& parameters);

}  // namespace zazazizid::executor
