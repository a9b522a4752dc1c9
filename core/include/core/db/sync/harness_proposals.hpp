#pragma once
// Registry proposals for the fields of a harness that decide what program runs, how and where it
// is reached, with which token, and which file its settings go to: the harness's binary_name,
// default_args, configured_binary_path, transport and config_file_path, and its transport row's
// launch_command, host, port, protocol and detection_strategy (all of them for a harness already
// on this machine that the registry offers a first transport row). The registry synchronisation never writes these into the live columns of a
// stored harness; a value that differs from the stored one is kept here, one JSON object per
// harness with only the offered members, until the user accepts (copies into the live columns) or
// dismisses it.
//
// The proposal text is a compact JSON object whose members are a subset of "binary_name",
// "default_args" (the JSON value offered), "configured_binary_path", "transport", "config_file_path"
// (text, or null to clear it), "launch_command", "host",
// "port" (an integer, or null to clear it), "protocol" and "detection_strategy" (text, or null).
// A gateway harness's protocol is its token: the offered token waits in the credential store under
// proposed_gateway_token_key, and the proposal's "protocol" is the reference to that item.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"

namespace kivo::db::sync {

inline constexpr std::string_view kHarnessProposalFields[] = {"binary_name", "default_args", "configured_binary_path", "transport",
                                                              "config_file_path", "launch_command", "host", "port",
                                                              "protocol", "detection_strategy"};

// Where a gateway token offered by the registry waits until the user accepts it.
std::string proposed_gateway_token_key(const std::string& harness_id);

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
// the proposal, in one transaction. An accepted gateway token moves from its proposal item to the
// harness's own item (harness::gateway_token_key), which the row then references. Accepting a
// transport field makes a row the user stood behind one of origin "accepted"; a row the registry wrote (or
// one made for a harness that had none) becomes one only once its host and port are both accepted,
// and is "registry;host" or "registry;port" while one of them is. Invalid argument
// "Unsupported harness proposal field: {}"; "No pending proposal for harness: {}",
// "Proposal for harness {} has no {}",
// "Proposal for harness {} holds no token", "Apply harness proposal error: {}", and the
// credential store's errors.
HvExpected<void> accept_harness_proposal_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                const std::vector<std::string>& fields);

// A field as a review showed it, with its change's `seen`.
struct ShownProposalField {
  std::string field;
  std::string seen;
};

// accept_harness_proposal_fields for the fields a review showed, each only while the proposal
// still offers the value shown (its `seen`): one that changed since (a registry sync came in
// between) refuses the whole accept, "The proposal for harness {} changed after it was shown
// ({field}): nothing was accepted; look at it again".
HvExpected<void> accept_harness_proposal_as_shown(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                  const std::vector<ShownProposalField>& shown);

// A short digest of the value `offered` of `field` (a token by what it stands for, never shown).
HvExpected<std::string> proposal_seen(credentials::CredentialStore& credentials, std::string_view field, const nlohmann::ordered_json& offered);

// Dismisses the whole proposal, with any token it offered. "Clear harness proposal error: {}".
HvExpected<void> clear_harness_proposal(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id);

// Dismisses the chosen members of the harness's proposal (and the token an offered protocol
// holds); the live rows stay. Invalid argument "Unsupported harness proposal field: {}";
// "No pending proposal for harness: {}", "Proposal for harness {} has no {}",
// "Clear harness proposal error: {}".
HvExpected<void> dismiss_harness_proposal_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                 const std::vector<std::string>& fields);

// How a token is shown in a review: never any of its characters.
inline constexpr std::string_view kMaskedToken = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// One pending change as the user reviews it: the field, and the live and offered values as text
// (absent for an empty column; a port as its digits, default_args as compact JSON, a token as
// kMaskedToken).
struct HarnessProposalChange {
  std::string field;
  std::optional<std::string> old_value;
  std::optional<std::string> new_value;
  bool masked = false;  // the values stand for a token
  // Names the offered value (proposal_seen): handed back with an accept, it holds the accept to
  // the value this review showed.
  std::string seen;
  bool operator==(const HarnessProposalChange&) const = default;
};

struct HarnessProposalReview {
  std::string harness_id;
  std::string name;
  std::vector<HarnessProposalChange> changes;  // in the order of kHarnessProposalFields
  bool operator==(const HarnessProposalReview&) const = default;
};

// Every harness's pending changes against its live values, by harness id. A member that no
// longer differs from the live value (the user or an accepted proposal made them equal) is
// dropped from the store without asking, with any token it held; a harness left with none is not
// listed. "Query error: {}", "Row error: {}", "Set harness proposal error: {}" and the credential
// store's errors.
HvExpected<std::vector<HarnessProposalReview>> review_harness_proposals(KivoDb& db, credentials::CredentialStore& credentials);

}  // namespace kivo::db::sync
