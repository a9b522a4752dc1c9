#pragma once
// The names of the built-in "gql." procedures, known to the syntax layer so the validator can refuse
// a CALL of an unknown one before anything runs.
#include <array>
#include <string_view>

namespace zazazizid::ast {

inline constexpr std::array<std::string_view, 10> kSystemProcedureNames = {
    "gql.list_graphs", "gql.list_schemas", "gql.list_graph_types", "gql.list_roles",  "gql.list_users",
    "gql.authenticate_user", "gql.show_session", "gql.cache_stats", "gql.clear_cache", "gql.list_functions",
};

// True for one of the ten names, compared byte for byte. A name starting with "system." is first
// rewritten with every "system." turned into "gql." (so "system.system.x" never matches).
bool is_system_procedure(std::string_view name);

}  // namespace zazazizid::ast
