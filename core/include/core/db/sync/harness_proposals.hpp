#pragma once
// Registry proposals for the fields of a harness that decide what program runs and how: the
// harness's binary_name, default_args and configured_binary_path, and its transport row's
// launch_command. The registry synchronisation never writes these into the live columns; a value
// that differs from the stored one is kept here, one JSON object per harness with only the offered
// members, until the user accepts (copies into the live columns) or dismisses it.
//
// The proposal text is a compact JSON object whose members are a subset of "binary_name",
// "default_args" (the JSON value offered), "configured_binary_path" and "launch_command".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"

namespace kivo::db::sync {

inline constexpr std::string_view kHarnessProposalFields[] = {"binary_name", "default_args", "configured_binary_path",
                                                              "launch_command"};

struct HarnessProposal {
  std::string harness_id;
  std::string proposal;  // compact JSON object
  std::string updated_at;
  bool operator==(const HarnessProposal&) const = default;
};

// Every proposal, by harness id. "Query error: {}", "Row error: {}".
HvExpected<std::vector<HarnessProposal>> get_harness_proposals(KivoDb& db);
HvExpected<std::optional<HarnessProposal>> get_harness_proposal(KivoDb& db, const std::string& harness_id);

// Stores the proposal (an empty object removes it). "Set harness proposal error: {}".
HvExpected<void> set_harness_proposal(KivoDb& db, const std::string& harness_id, const std::string& proposal_json);

// Copies the chosen members of the harness's proposal into the live columns and removes them from
// the proposal, in one transaction. Invalid argument "Unsupported harness proposal field: {}";
// "No pending proposal for harness: {}", "Proposal for harness {} has no {}",
// "Harness {} has no transport row for launch_command", "Apply harness proposal error: {}".
HvExpected<void> accept_harness_proposal_fields(KivoDb& db, const std::string& harness_id,
                                                const std::vector<std::string>& fields);

// Dismisses the whole proposal. "Clear harness proposal error: {}".
HvExpected<void> clear_harness_proposal(KivoDb& db, const std::string& harness_id);

}  // namespace kivo::db::sync
