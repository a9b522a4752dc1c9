#include "zazazizid/ast/system_procedures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zazazizid::ast {
namespace {

TEST(SystemProcedures, AcceptsTheTenNamesInBothNamespaces) {
  for (std::string_view name : kSystemProcedureNames) {
    EXPECT_TRUE(is_system_procedure(name)) << name;
    EXPECT_TRUE(is_system_procedure("system." + std::string(name.substr(4)))) << name;
  }
}

TEST(SystemProcedures, RefusesOtherNames) {
  for (std::string_view name : {"gql.LIST_GRAPHS", "GQL.list_graphs", "gql.", "gql.list_graph", "system.system.list_graphs",
                                "list_graphs", "", "gql.list_graphs ", "sys.list_graphs"})
    EXPECT_FALSE(is_system_procedure(name)) << name;
}

}  // namespace
}  // namespace zazazizid::ast
