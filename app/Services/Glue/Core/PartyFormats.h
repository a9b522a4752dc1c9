#pragma once
// Party formats (interaction formats of a group conversation), their roles, and which agent takes
// a role by default in a scope.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

struct Format {
  std::string id;
  std::string name;
  std::optional<std::string> description;

  static base::json::ReadResult<Format> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

struct FormatRole {
  std::string id;
  std::string formatId;  // "format_id"
  std::string role;
  int64_t minCount = 0;             // "min_count"
  std::optional<int64_t> maxCount;  // "max_count": none when the format sets no maximum
  std::optional<std::string> permissions;
  int64_t position = 0;
  std::optional<std::string> icon;
  std::optional<std::string> label;

  static base::json::ReadResult<FormatRole> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
};

// The core's "format_id" of an assignment is not kept.
struct DefaultAssignment {
  std::string id;
  std::string scope;
  std::string role;
  std::string agentId;              // "agent_id"
  std::optional<int64_t> position;  // none when the assignment has no seat position
  std::string source;               // "cdn" from the registry, "user" when set here
  std::string updatedAt;            // "updated_at"

  static base::json::ReadResult<DefaultAssignment> read(const base::json::Node& n);
};

// By id; "formats" in the decode line.
Result<std::vector<Format>> listFormats();
// By position; "format roles".
Result<std::vector<FormatRole>> getFormatRoles(const std::string& formatId);
// By position; "default assignments".
Result<std::vector<DefaultAssignment>> getDefaultAssignments(const std::string& scope);
// Every assignment of the scope and role (no format) or only those recorded for the format;
// "default assignments by role".
Result<std::vector<DefaultAssignment>> getDefaultAssignmentsByRole(const std::string& scope, const std::string& role,
                                                                   const std::optional<std::string>& formatId);
// The agent takes the role at the position (another agent there loses it). A position outside the
// signed 32-bit range fails without calling the core. No line.
Result<bool> setDefaultAssignment(const std::string& scope, const std::string& role, const std::string& agentId,
                                  int64_t position);
// True also when the agent had no assignment. No line.
Result<bool> removeDefaultAssignment(const std::string& scope, const std::string& role, const std::string& agentId);

}  // namespace kivo::GlueService
