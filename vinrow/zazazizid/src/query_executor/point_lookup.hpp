#pragma once
// Statements that read nothing but the nodes of one `id`, or of one label, so that they can be
// answered from those nodes alone (read from the store through its id or label index) instead of
// the whole graph.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::executor {

class QueryExecutor;

// The `id` text when the statement is one MATCH of a single node `(v ...)` whose rows can only be
// nodes with that `id`: pinned by the pattern's property map (`{id: k}`) or by a WHERE conjunct
// `v.id = k` whose other conjuncts cannot fail (the rule under which a scan reads only that id's
// nodes, so that no other node's error is lost), k a literal or parameter holding a text. Every
// expression of the statement must read no more than the row's node (no pattern, subquery or
// function other than `labels` and `count`), so that the same rows, values and errors come from
// a graph holding just those nodes.
std::optional<std::string> point_lookup_id(const ast::Statement& statement, const std::unordered_map<std::string, Value>& parameters);

// The labels one of which every node the statement reads carries, when it is a statement of the
// same shape that scans one label: the first label of the pattern, or, without one, the labels a
// WHERE conjunct asks for when no other conjunct can fail (the rule under which the scan reads only
// those labels' nodes). A graph holding just the nodes that carry them then gives the same rows,
// in the same order, values and errors.
std::optional<std::vector<std::string>> label_read_labels(QueryExecutor& ex, const ast::Statement& statement,
                                                          const std::unordered_map<std::string, Value>& parameters);

// The edge labels of a statement that reads nothing but edges of those labels and the nodes at
// their ends: one MATCH of a single step `(a)-[e:L|M ...]-(b)` whose ends carry no label or
// property map, whose edge has no quantifier and at most a map of literals and parameters, whose
// expressions read no more than the row (as for point_lookup_id) and whose WHERE conjuncts cannot
// fail. A graph holding just those edges and their ends then gives the same rows, in the same
// order, values and errors.
std::optional<std::vector<std::string>> edge_read_labels(const ast::Statement& statement, const std::unordered_map<std::string, Value>& parameters);

// Whether the statement reads nothing but nodes: one MATCH of a single node `(v ...)`, of any or no
// label, whose expressions read no more than the row (as for point_lookup_id). A graph holding
// every node and no edge, added in the same order, then gives the same rows, in the same order,
// values and errors, whatever its condition.
bool reads_only_nodes(const ast::Statement& statement);

// Whether such a statement counts and reads nothing of its node but the labels: its pattern has no
// property map, no property is read, the node itself is only the argument of `labels` or `count`,
// and a returned item counts (so that the only rows kept are each group's first, whose node's size is
// charged to the statement's memory budget). A graph holding every node with its labels and no
// property, added in the same order, then gives the same rows, in the same order, values and errors,
// but for the memory limit: its nodes weigh less, so a count whose kept rows (or, when a value fails
// to evaluate, whose rerun of every row) would pass the limit with the properties may stay under it.
bool reads_only_node_labels(const ast::Statement& statement);

}  // namespace zazazizid::executor
