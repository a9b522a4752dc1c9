// Party formats with their roles, and the default seat assignments of a scope.
#include "core/db/roster/catalogue.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
namespace store = kivo::db::roster;

}  // namespace

extern "C" {

char* glue_list_formats(void) {
  return call("glue_list_formats", (char*)nullptr,
              [] { return glue::roster::read_json("Query error: ", [](KivoDb& db) { return store::list_formats(db); }); });
}

char* glue_get_format_roles(const char* format_id) {
  // read_by checks format_id first, so a refused id is reported under that name and no connection
  // is taken for it.
  return call("glue_get_format_roles", (char*)nullptr, [&] {
    return glue::roster::read_by(format_id, "format_id",
                                 [](KivoDb& db, const std::string& id) { return store::get_format_roles(db, id); });
  });
}

char* glue_get_default_assignments(const char* scope) {
  return call("glue_get_default_assignments", (char*)nullptr, [&] {
    return glue::roster::read_by(scope, "scope",
                                 [](KivoDb& db, const std::string& s) { return store::get_default_assignments(db, s); });
  });
}

// scope and role must be given, while format_id may be NULL. NULL reaches the store as an empty
// optional, which keeps "no format named" apart from a format that was named.
char* glue_get_default_assignments_by_role(const char* scope, const char* role, const char* format_id) {
  return call("glue_get_default_assignments_by_role", (char*)nullptr, [&]() -> char* {
    auto keys = glue::roster::required_texts({{scope, "scope"}, {role, "role"}});
    if (!keys) return fail((char*)nullptr, keys.error());
    std::optional<std::string> format;
    // A format_id that is given has to pass the same check as the required texts. A bad one is an
    // error and is not treated as if it had been left out.
    if (format_id) {
      auto f = glue::required_text(format_id, "format_id");
      if (!f) return fail((char*)nullptr, f.error());
      format = std::string(*f);
    }
    return glue::roster::read_json("Query error: ", [&](KivoDb& db) {
      return store::get_default_assignments_by_role(db, (*keys)[0], (*keys)[1], format);
    });
  });
}

// position is handed to the store as it came, so any limit on its range has to be enforced there.
bool glue_set_default_assignment(const char* scope, const char* role, const char* agent_id, int32_t position) {
  return call("glue_set_default_assignment", false, [&]() -> bool {
    // The store call below reads these by index: 0 is the scope, 1 the role and 2 the agent.
    // Reordering the list means changing those indexes too.
    auto seat = glue::roster::required_texts({{scope, "scope"}, {role, "role"}, {agent_id, "agent_id"}});
    if (!seat) return fail(false, seat.error());
    return glue::roster::write_ran("Set default assignment error: ", [&](KivoDb& db) {
      return store::set_default_assignment(db, (*seat)[0], (*seat)[1], (*seat)[2], position);
    });
  });
}

// Neither a position nor a format is asked for: scope, role and agent are all that tells the store
// what to remove. True means the call ran without error, whether or not such an assignment
// existed.
bool glue_remove_default_assignment(const char* scope, const char* role, const char* agent_id) {
  return call("glue_remove_default_assignment", false, [&]() -> bool {
    auto seat = glue::roster::required_texts({{scope, "scope"}, {role, "role"}, {agent_id, "agent_id"}});
    if (!seat) return fail(false, seat.error());
    return glue::roster::write_ran("Remove default assignment error: ", [&](KivoDb& db) {
      return store::remove_default_assignment(db, (*seat)[0], (*seat)[1], (*seat)[2]);
    });
  });
}

}  // extern "C"
