#include "core/db/sync/harness_proposals.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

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

HvExpected<void> accept_locked(Connection& c, const std::string& harness_id, const std::vector<std::string>& fields) {
  auto stored = read_one(c, "SELECT harness_id, proposal, updated_at FROM harness_proposals WHERE harness_id = ?",
                         "Apply harness proposal error: ", read_proposal, harness_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("No pending proposal for harness: " + harness_id);
  J proposal = J::parse((*stored)->proposal, nullptr, false);
  if (!proposal.is_object()) return hv_message("Apply harness proposal error: stored proposal is not a JSON object");

  for (const std::string& f : fields) {
    if (!proposal.contains(f)) return hv_message("Proposal for harness " + harness_id + " has no " + f);
    const J& v = proposal[f];
    if (f == "default_args") {
      auto r = write(c, "UPDATE harnesses SET default_args = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                     v.dump(-1, ' ', false, J::error_handler_t::replace), roster::detail::now(), harness_id);
      if (!r) return r;
    } else {
      if (!v.is_string()) return hv_message("Apply harness proposal error: " + f + " is not a string");
      const std::string text = v.get<std::string>();
      HvExpected<void> r;
      if (f == "binary_name") {
        r = write(c, "UPDATE harnesses SET binary_name = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ", text,
                  roster::detail::now(), harness_id);
      } else if (f == "configured_binary_path") {
        r = write(c, "UPDATE harnesses SET configured_binary_path = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                  text, roster::detail::now(), harness_id);
      } else {
        if (auto n = c.query_value<int64_t>("SELECT COUNT(*) FROM harness_transport_config WHERE id = ?", harness_id); !n)
          return fail_with("Apply harness proposal error: ", n.error());
        else if (n->value_or(0) == 0)
          return hv_message("Harness " + harness_id + " has no transport row for launch_command");
        r = write(c, "UPDATE harness_transport_config SET launch_command = ? WHERE id = ?", "Apply harness proposal error: ", text,
                  harness_id);
      }
      if (!r) return r;
    }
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

HvExpected<void> accept_harness_proposal_fields(KivoDb& db, const std::string& harness_id, const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (!is_field(f)) return hv_fail(HvError::invalid_argument("Unsupported harness proposal field: " + f));
  Connection& c = db.conn();
  return atomically(
      c, [&]() -> HvExpected<void> { return accept_locked(c, harness_id, fields); }, "Apply harness proposal error: ",
      "Apply harness proposal error: ");
}

HvExpected<void> clear_harness_proposal(KivoDb& db, const std::string& harness_id) {
  return write(db.conn(), "DELETE FROM harness_proposals WHERE harness_id = ?", "Clear harness proposal error: ", harness_id);
}

}  // namespace kivo::db::sync
