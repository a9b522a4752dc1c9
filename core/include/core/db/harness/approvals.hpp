#pragma once
// What a harness program may do without asking the user: its standing policy and the requests the
// user answered "allow always", kept per harness so that they hold across restarts.
// Failures are message-only HvErrors "<step phrase>: <SQLite text>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"

namespace kivo::db::harness {

// Ask the user (the default), allow what stays within the party's working folder, or refuse.
enum class ApprovalPolicy : uint8_t { Ask, AllowInFolder, Deny };

// "ask", "allow_in_folder", "deny".
std::string_view approval_policy_name(ApprovalPolicy policy);
std::optional<ApprovalPolicy> approval_policy_from_name(std::string_view name);

// The stored policy, Ask when none is stored. "Get approval policy error: {}".
HvExpected<ApprovalPolicy> get_approval_policy(KivoDb& db, const std::string& harness_id);
// "Set approval policy error: {}".
HvExpected<void> set_approval_policy(KivoDb& db, const std::string& harness_id, ApprovalPolicy policy);

// A request answered "allow always": the program's tool, what it acts on (the command, the paths,
// the host) and the working folder it was given in, the only folder it holds in. Grants kept before
// grants had folders have an empty folder, which matches none.
struct ApprovalGrant {
  std::string tool_name;
  std::string subject;
  std::string folder;
  bool operator==(const ApprovalGrant&) const = default;
};
// In the order they were given. "Get approval grants error: {}".
HvExpected<std::vector<ApprovalGrant>> get_approval_grants(KivoDb& db, const std::string& harness_id);
// A grant given twice is kept once. "Add approval grant error: {}".
HvExpected<void> add_approval_grant(KivoDb& db, const std::string& harness_id, const ApprovalGrant& grant);
// "Clear approval grants error: {}".
HvExpected<void> clear_approval_grants(KivoDb& db, const std::string& harness_id);

}  // namespace kivo::db::harness
