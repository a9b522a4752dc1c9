#pragma once
// The debug outline of a parsed document: one indented line per node shown, written to the debug
// log by pretty_print_ast. A diagnostic view only: many nodes are summed up in a header line.
// String literals among CALL arguments are masked, and CREATE USER is never shown beyond its
// header, so no password reaches the log.
#include <cstddef>
#include <string>
#include <vector>

#include "zazazizid/ast/ast.hpp"

namespace zazazizid::ast::pretty_printer {

// Writes the outline at debug level (target "vinrow::zazazizid::ast::pretty_printer"); costs
// nothing beyond one level check when debug logging is off.
void pretty_print_ast(const Document& doc);

// The outline's lines, each indented by two spaces per depth, from "Starting AST pretty printing"
// to "AST pretty printing completed".
std::vector<std::string> outline(const Document& doc);

// The single operations, appending to `lines` at the given depth.
using Lines = std::vector<std::string>;
void print_statement(Lines& lines, const Statement& s, std::size_t depth);
void print_query(Lines& lines, const Query& q, std::size_t depth);
void print_select_statement(Lines& lines, const SelectStatement& s, std::size_t depth);
void print_transaction_statement(Lines& lines, const TransactionStatement& s, std::size_t depth);
void print_match_clause(Lines& lines, const MatchClause& m, std::size_t depth);
void print_where_clause(Lines& lines, const WhereClause& w, std::size_t depth);
void print_return_clause(Lines& lines, const ReturnClause& r, std::size_t depth);
void print_return_item(Lines& lines, const ReturnItem& item, std::size_t depth);
void print_path_pattern(Lines& lines, const PathPattern& p, std::size_t depth);
void print_expression(Lines& lines, const Expression& e, std::size_t depth);
void print_graph_expression(Lines& lines, const GraphExpression& g, std::size_t depth);

}  // namespace zazazizid::ast::pretty_printer
