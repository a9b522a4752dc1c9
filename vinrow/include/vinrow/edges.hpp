#pragma once
// Reading stored graph edges into typed records. A row that carries an edge has the columns
// "e" (the stored edge), "from_id" and "to_id" (the id properties of its ends).
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vinrow/error.hpp"
#include "vinrow/records.hpp"
#include "zazazizid/executor/result.hpp"

namespace zazazizid {
class EdgeRef;
}

namespace vinrow {

// What every statement reading edges returns.
inline constexpr std::string_view kEdgeColumns = "RETURN e, a.id AS from_id, b.id AS to_id";


std::optional<TypedEdge> typed_edge_from_row(const zazazizid::executor::Row& row);
// The typed edge a row holding `edge` and those end ids reads as; none for a label that names no
// edge type.
std::optional<TypedEdge> typed_edge(const zazazizid::Edge& edge, const std::string& from_id, const std::string& to_id);
// The same from a stored edge in place, reading only the properties the record takes.
std::optional<TypedEdge> typed_edge(const zazazizid::EdgeRef& edge, const std::string& from_id, const std::string& to_id);

// "`NEEDS`": the label as written in a pattern.
std::string edge_label_literal(EdgeType label);

// The label's own fields, the only ones a caller may set.
const std::vector<std::string_view>& edge_own_fields(EdgeType label);

// `number_field` must hold a finite JSON number and `bool_field` a JSON boolean.
Result<void> validate_edge_field_types(const nlohmann::json& fields, std::optional<std::string_view> number_field,
                                       std::optional<std::string_view> bool_field);

}  // namespace vinrow
