/*
 * Decides whether a name is a listed system procedure, treating the prefix system. as another
 * spelling of gql. before an exact, case-sensitive lookup.
 */
#include "zazazizid/ast/system_procedures.hpp"

#include <algorithm>
#include <string>

namespace zazazizid::ast {

bool is_system_procedure(std::string_view name) {
  constexpr std::string_view kSystem = "system.";
  std::string rewritten(name);
  if (name.size() >= kSystem.size() && name.substr(0, kSystem.size()) == kSystem) {
    rewritten.clear();
    size_t at = 0;
    // Replaces each occurrence, not just the leading one: system.a.system.b becomes gql.a.gql.b.
    for (size_t hit; (hit = name.find(kSystem, at)) != std::string_view::npos; at = hit + kSystem.size()) {
      rewritten.append(name.substr(at, hit - at));
      rewritten.append("gql.");
    }
    rewritten.append(name.substr(at));
  }
  return std::find(kSystemProcedureNames.begin(), kSystemProcedureNames.end(), rewritten) != kSystemProcedureNames.end();
}

}  // namespace zazazizid::ast
