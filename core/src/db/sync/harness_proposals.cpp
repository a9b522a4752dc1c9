#include "core/db/sync/harness_proposals.hpp"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "core/db/harness/harnesses.hpp"
#include "db/roster/query.hpp"

namespace kivo::db::sync {
namespace {

using roster::detail::atomically;
using roster::detail::read_one;
using roster::detail::read_rows;
using roster::detail::write;
using J = nlohmann::ordered_json;


SqlResult<HarnessProposal> read_proposal(const Statement& s) {
  RowReader r(s);
  HarnessProposal p{.harness_id = r.text(), .proposal = r.text(), .updated_at = r.text()};
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return p;
}

bool is_field(std::string_view f) {
  return std::find(std::begin(kHarnessProposalFields), std::end(kHarnessProposalFields), f) != std::end(kHarnessProposalFields);
}

HvExpected<void> update_transport(Connection& c, const std::string& harness_id, const std::string& field, const J& value) {
  if (auto n = c.query_value<int64_t>("SELECT COUNT(*) FROM harness_transport_config WHERE id = ?", harness_id); !n)
    return fail_with("Apply harness proposal error: ", n.error());
  else if (n->value_or(0) == 0)
    return hv_message("Harness " + harness_id + " has no transport row for " + field);
  // The column names come from the fixed list of fields, never from the proposal's text.
  const std::string sql = "UPDATE harness_transport_config SET " + field + " = ? WHERE id = ?";
  if (value.is_null()) return write(c, sql, "Apply harness proposal error: ", std::optional<std::string>(), harness_id);
  if (field == "port") {
    if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX)
      return hv_message("Apply harness proposal error: port is not a 32-bit integer");
    return write(c, sql, "Apply harness proposal error: ", static_cast<int32_t>(value.get<int64_t>()), harness_id);
  }
  if (!value.is_string()) return hv_message("Apply harness proposal error: " + field + " is not a string");
  if (field == "host" && value.get<std::string>().empty()) return hv_message("Apply harness proposal error: host is empty");
  return write(c, sql, "Apply harness proposal error: ", value.get<std::string>(), harness_id);
}

// A token to store once the rows are committed: written inside the transaction, it would stay
// replaced when a later field of the same acceptance fails and the rows roll back.
struct PendingToken {
  std::string key, token;
};

// An offered gateway token becomes the harness's own; it is stored, and the proposal's item goes,
// once the rows are committed.
HvExpected<void> accept_token(Connection& c, credentials::CredentialStore& credentials, const std::string& harness_id, const J& value,
                              credentials::PendingRemovals& removals, std::optional<PendingToken>& pending) {
  const std::string proposed = proposed_gateway_token_key(harness_id);
  if (!value.is_string() || value.get<std::string>() != credentials::reference_to(proposed))
    return update_transport(c, harness_id, "protocol", value);
  auto token = credentials.get(proposed);
  if (!token) return std::unexpected(token.error());
  if (!*token) return hv_message("Proposal for harness " + harness_id + " holds no token");
  const std::string own = harness::gateway_token_key(harness_id);
  if (auto r = update_transport(c, harness_id, "protocol", J(credentials::reference_to(own))); !r) return r;
  pending = PendingToken{own, **token};
  removals.add(proposed);
  return {};
}

HvExpected<void> accept_locked(Connection& c, credentials::CredentialStore& credentials, const std::string& harness_id,
                               const std::vector<std::string>& fields, credentials::PendingRemovals& removals,
                               std::optional<PendingToken>& pending) {
  auto stored = read_one(c, "SELECT harness_id, proposal, updated_at FROM harness_proposals WHERE harness_id = ?",
                         "Apply harness proposal error: ", read_proposal, harness_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("No pending proposal for harness: " + harness_id);
  J proposal = J::parse((*stored)->proposal, nullptr, false);
  if (!proposal.is_object()) return hv_message("Apply harness proposal error: stored proposal is not a JSON object");

  for (const std::string& f : fields) {
    if (!proposal.contains(f)) return hv_message("Proposal for harness " + harness_id + " has no " + f);
    const J& v = proposal[f];
    HvExpected<void> r;
    if (f == "default_args") {
      r = write(c, "UPDATE harnesses SET default_args = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                v.dump(-1, ' ', false, J::error_handler_t::replace), roster::detail::now(), harness_id);
    } else if (f == "host" || f == "port" || f == "detection_strategy") {
      r = update_transport(c, harness_id, f, v);
    } else if (f == "protocol") {
      r = accept_token(c, credentials, harness_id, v, removals, pending);
    } else {
      if (!v.is_string()) return hv_message("Apply harness proposal error: " + f + " is not a string");
      const std::string text = v.get<std::string>();
      if (f == "binary_name") {
        r = write(c, "UPDATE harnesses SET binary_name = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ", text,
                  roster::detail::now(), harness_id);
      } else if (f == "configured_binary_path") {
        r = write(c, "UPDATE harnesses SET configured_binary_path = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                  text, roster::detail::now(), harness_id);
      } else {
        r = update_transport(c, harness_id, "launch_command", v);
      }
    }
    if (!r) return r;
    proposal.erase(f);
  }
  if (proposal.empty())
    return write(c, "DELETE FROM harness_proposals WHERE harness_id = ?", "Apply harness proposal error: ", harness_id);
  return write(c, "UPDATE harness_proposals SET proposal = ?, updated_at = ? WHERE harness_id = ?", "Apply harness proposal error: ",
               proposal.dump(-1, ' ', false, J::error_handler_t::replace), roster::detail::now(), harness_id);
}

}  // namespace

HvExpected<std::vector<HarnessProposal>> get_harness_proposals(KivoDb& db) {
  return read_rows(db.conn(), "SELECT harness_id, proposal, updated_at FROM harness_proposals ORDER BY harness_id", read_proposal);
}

HvExpected<std::optional<HarnessProposal>> get_harness_proposal(KivoDb& db, const std::string& harness_id) {
  return read_one(db.conn(), "SELECT harness_id, proposal, updated_at FROM harness_proposals WHERE harness_id = ?", "Query error: ",
                  read_proposal, harness_id);
}

HvExpected<void> set_harness_proposal(KivoDb& db, const std::string& harness_id, const std::string& proposal_json) {
  if (proposal_json == "{}")
    return write(db.conn(), "DELETE FROM harness_proposals WHERE harness_id = ?", "Set harness proposal error: ", harness_id);
  return write(db.conn(),
               "INSERT INTO harness_proposals (harness_id, proposal, updated_at) VALUES (?1, ?2, ?3) "
               "ON CONFLICT(harness_id) DO UPDATE SET proposal = excluded.proposal, updated_at = excluded.updated_at",
               "Set harness proposal error: ", harness_id, proposal_json, roster::detail::now());
}

std::string proposed_gateway_token_key(const std::string& harness_id) { return "harness_gateway_token_proposal/" + harness_id; }

HvExpected<void> accept_harness_proposal_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (!is_field(f)) return hv_fail(HvError::invalid_argument("Unsupported harness proposal field: " + f));
  Connection& c = db.conn();
  credentials::PendingRemovals removals;
  std::optional<PendingToken> pending;
  auto done = atomically(
      c, [&]() -> HvExpected<void> { return accept_locked(c, credentials, harness_id, fields, removals, pending); },
      "Apply harness proposal error: ", "Apply harness proposal error: ");
  if (!done) return done;
  // The offered token stays where it waits when it cannot be stored, so the failure loses nothing.
  if (pending)
    if (auto w = credentials.set(pending->key, pending->token); !w) return std::unexpected(w.error());
  removals.apply(credentials);
  return done;
}

HvExpected<void> clear_harness_proposal(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id) {
  auto done = write(db.conn(), "DELETE FROM harness_proposals WHERE harness_id = ?", "Clear harness proposal error: ", harness_id);
  if (!done) return done;
  credentials::PendingRemovals removals;
  removals.add(proposed_gateway_token_key(harness_id));
  removals.apply(credentials);
  return {};
}

}  // namespace kivo::db::sync
