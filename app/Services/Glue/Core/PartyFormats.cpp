/*
 * Reads party formats, their roles and the default assignments of agents to roles from the core,
 * and sets or removes such assignments. The queries go through jsonListCall, which builds the
 * records with the read() functions here; the two changes go through flagCall and give a bool or
 * an error. Each call converts its strings to C pointers inside the lambda that makes the core
 * call.
 */
#include "Services/Glue/Core/PartyFormats.h"

#include "Services/Glue/Core/Roster.h"

namespace kivo::GlueService {

base::json::ReadResult<Format> Format::read(const base::json::Node& n) {
  Format r;
  auto done = readObject(n, "Format", {"id", "name", "description"}, {0, 1}, r.id, r.name, r.description);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> Format::encode() const {
  return JsonObjectWriter().add("id", id).add("name", name).add("description", description).finish();
}

base::json::ReadResult<FormatRole> FormatRole::read(const base::json::Node& n) {
  FormatRole r;
  // The numbers count positions in the key list: 6 is "position", while 4, 5, 7 and 8 (max_count,
  // permissions, icon, label) are left out. A new key is best added at the end of both lists,
  // where it shifts none of them.
  auto done = readObject(n, "FormatRole",
                         {"id", "format_id", "role", "min_count", "max_count", "permissions", "position", "icon", "label"},
                         {0, 1, 2, 3, 6}, r.id, r.formatId, r.role, r.minCount, r.maxCount, r.permissions, r.position,
                         r.icon, r.label);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> FormatRole::encode() const {
  // The keys are the core's spelling, not the fields' (formatId goes out as "format_id"), and have
  // to match those in read() for the text to read back.
  return JsonObjectWriter()
      .add("id", id)
      .add("format_id", formatId)
      .add("role", role)
      .add("min_count", minCount)
      .add("max_count", maxCount)
      .add("permissions", permissions)
      .add("position", position)
      .add("icon", icon)
      .add("label", label)
      .finish();
}

base::json::ReadResult<DefaultAssignment> DefaultAssignment::read(const base::json::Node& n) {
  DefaultAssignment r;
  // Position 4, "position", is the only member left out of the required numbers.
  auto done = readObject(n, "DefaultAssignment", {"id", "scope", "role", "agent_id", "position", "source", "updated_at"},
                         {0, 1, 2, 3, 5, 6}, r.id, r.scope, r.role, r.agentId, r.position, r.source, r.updatedAt);
  if (!done) return std::unexpected(done.error());
  return r;
}

Result<std::vector<Format>> listFormats() {
  return jsonListCall<Format>("glue_list_formats", "formats", [] { return glue_list_formats(); });
}

Result<std::vector<FormatRole>> getFormatRoles(const std::string& formatId) {
  return jsonListCall<FormatRole>("glue_get_format_roles", "format roles",
                                  [&] { return glue_get_format_roles(formatId.c_str()); });
}

Result<std::vector<DefaultAssignment>> getDefaultAssignments(const std::string& scope) {
  return jsonListCall<DefaultAssignment>("glue_get_default_assignments", "default assignments",
                                         [&] { return glue_get_default_assignments(scope.c_str()); });
}

Result<std::vector<DefaultAssignment>> getDefaultAssignmentsByRole(const std::string& scope, const std::string& role,
                                                                   const std::optional<std::string>& formatId) {
  return jsonListCall<DefaultAssignment>("glue_get_default_assignments_by_role", "default assignments by role", [&] {
    // The core call sits inside the inner lambda because f, the pointer for the optional format,
    // exists only there.
    return withOptionalCString(
        formatId, [&](const char* f) { return glue_get_default_assignments_by_role(scope.c_str(), role.c_str(), f); });
  });
}

Result<bool> setDefaultAssignment(const std::string& scope, const std::string& role, const std::string& agentId,
                                  int64_t position) {
  // The core takes a narrower integer than this function does, so the position is checked first.
  // When int32Argument refuses it, its error is returned and the core is not called, so no cut-off
  // position is stored; *seat may be read only after that check.
  const auto seat = int32Argument(position, "position");
  if (!seat) return std::unexpected(seat.error());
  return flagCall("glue_set_default_assignment", Logging::Silent,
                  [&] { return glue_set_default_assignment(scope.c_str(), role.c_str(), agentId.c_str(), *seat); });
}

Result<bool> removeDefaultAssignment(const std::string& scope, const std::string& role, const std::string& agentId) {
  return flagCall("glue_remove_default_assignment", Logging::Silent,
                  [&] { return glue_remove_default_assignment(scope.c_str(), role.c_str(), agentId.c_str()); });
}

}  // namespace kivo::GlueService
