#pragma once
// The query language's parser: one query text in, one Document or one ParserError out. Pure apart
// from debug logging; any number of threads may parse at once.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/lexer/parser_error.hpp"

namespace zazazizid::parser {

// Tokenizes `text`, tries the statement families in their fixed order and returns the statement of
// the first family that accounts for every token (only `;` may follow). Every location in the tree
// is 0, 0, 0.
std::expected<ast::Document, ParserError> parse_query(std::string_view text);

// The names of a label expression, flattened in order; a wildcard gives "%". Operators are dropped.
std::vector<std::string> label_expression_to_strings(const ast::LabelExpression& labels);

}  // namespace zazazizid::parser
