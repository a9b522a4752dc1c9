/*
 * Keeps, per harness, a JSON object of offered field values and moves them into the live harness
 * and transport rows, or drops them, field by field. Reviewing compares offers with live values,
 * drops those that already match and returns a fingerprint with the remaining changes; accepting
 * as shown recomputes it and refuses an offer that has changed. Acceptance writes its rows in one
 * transaction, while changes to the credential store wait until that has succeeded. A proposal
 * left with no fields loses its row.
 */
#include "core/db/sync/harness_proposals.hpp"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/json_nesting.hpp"
#include "core/db/harness/harnesses.hpp"
#include "db/roster/query.hpp"

namespace kivo::db::sync {
namespace {

using roster::detail::atomically;
using roster::detail::read_one;
using roster::detail::read_rows;
using roster::detail::write;
using J = nlohmann::ordered_json;


// Braced initialisers run left to right, so the three reads follow the order of the SELECT list:
// harness_id, proposal, updated_at. A query using this reader must name its columns in that order.
SqlResult<HarnessProposal> read_proposal(const Statement& s) {
  RowReader r(s);
  HarnessProposal p{.harness_id = r.text(), .proposal = r.text(), .updated_at = r.text()};
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return p;
}

bool is_field(std::string_view f) {
  return std::find(std::begin(kHarnessProposalFields), std::end(kHarnessProposalFields), f) != std::end(kHarnessProposalFields);
}

// Runs before a field name reaches SQL, since update_transport joins the name into its statement
// as a column. An empty list passes.
HvExpected<void> check_fields(const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (!is_field(f)) return hv_fail(HvError::invalid_argument("Unsupported harness proposal field: " + f));
  return {};
}

// The origin a transport row has once `field` of it is accepted. A row the user already stood
// behind stays one. A row the registry wrote (or one made here for a harness that had none) is
// trusted only for what was accepted of it: it becomes the user's once its address, host and
// port, was shown and accepted, and until then the accepted ones are remembered in its origin
// ("registry;host"), which start-up does not connect.
HvExpected<std::string> origin_after(Connection& c, const std::string& harness_id, const std::string& field) {
  auto had_row = c.query_value<int64_t>("SELECT COUNT(*) FROM harness_transport_config WHERE id = ?", harness_id);
  if (!had_row) return fail_with("Apply harness proposal error: ", had_row.error());
  auto origin = c.query_value<std::string>("SELECT origin FROM harness_transport_origin WHERE id = ?", harness_id);
  if (!origin) return fail_with("Apply harness proposal error: ", origin.error());
  const std::string from_registry(harness::kTransportFromRegistry);
  // A transport row that exists without an origin row counts as the user's. With no transport row
  // at all, the harness is treated as a registry one whatever its origin says.
  const bool registry_row = !had_row->value_or(0) || (*origin && (**origin == from_registry || (*origin)->starts_with(from_registry + ";")));
  if (!registry_row) return std::string(harness::kTransportFromAccepted);
  bool host = field == "host", port = field == "port";
  // Earlier acceptances are read back from the origin's suffix. With "registry;host" stored and
  // port accepted now, host comes from the text and port from the field, so the row becomes the
  // user's; with launch_command accepted instead, it stays "registry;host".
  if (*origin && (*origin)->starts_with(from_registry + ";")) {
    const std::string rest = (*origin)->substr(from_registry.size());
    host = host || rest.find(";host") != std::string::npos;
    port = port || rest.find(";port") != std::string::npos;
  }
  if (host && port) return std::string(harness::kTransportFromAccepted);
  return from_registry + (host ? ";host" : "") + (port ? ";port" : "");
}

// Needs an open transaction: the value is checked after the row and its origin are written, so a
// refused value leaves those writes to be rolled back.
HvExpected<void> update_transport(Connection& c, const std::string& harness_id, const std::string& field, const J& value) {
  // Must come before the insert below: once that has made a row with no origin, origin_after would
  // take it for the user's own and mark it accepted after a single field.
  auto next_origin = origin_after(c, harness_id, field);
  if (!next_origin) return std::unexpected(next_origin.error());
  // A harness the registry offered a first transport row gets it here (the host column's default
  // until its host is accepted too).
  if (auto made = write(c, "INSERT INTO harness_transport_config (id) VALUES (?) ON CONFLICT(id) DO NOTHING",
                        "Apply harness proposal error: ", harness_id);
      !made)
    return made;
  if (auto origin = write(c,
                          "INSERT INTO harness_transport_origin (id, origin) VALUES (?, ?) "
                          "ON CONFLICT(id) DO UPDATE SET origin = excluded.origin",
                          "Apply harness proposal error: ", harness_id, *next_origin);
      !origin)
    return origin;
  // The column names come from the fixed list of fields, never from the proposal's text.
  const std::string sql = "UPDATE harness_transport_config SET " + field + " = ? WHERE id = ?";
  if (value.is_null()) return write(c, sql, "Apply harness proposal error: ", std::optional<std::string>(), harness_id);
  if (field == "port") {
    // Compared as 64 bits before the cast, which would turn 4294967297 into 1.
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
  // protocol carries either plain text or a reference to the offered token. Only an exact
  // reference to this harness's proposed key takes the token path; anything else, JSON null
  // included, goes to update_transport as it is.
  const std::string proposed = proposed_gateway_token_key(harness_id);
  if (!value.is_string() || value.get<std::string>() != credentials::reference_to(proposed))
    return update_transport(c, harness_id, "protocol", value);
  auto token = credentials.get(proposed);
  if (!token) return std::unexpected(token.error());
  if (!*token) return hv_message("Proposal for harness " + harness_id + " holds no token");
  const std::string own = harness::gateway_token_key(harness_id);
  // The column gets a reference to the harness's own key, so the token text stays out of the
  // transport row; the token itself is stored under that key after commit, from pending.
  if (auto r = update_transport(c, harness_id, "protocol", J(credentials::reference_to(own))); !r) return r;
  pending = PendingToken{own, **token};
  removals.add(proposed);
  return {};
}

}  // namespace

// Fingerprint of an offer: the first 32 hex digits of SHA-256 over the field name, a newline and
// the value's JSON. Port 8080 as a number hashes its bare digits, while the string "8080" keeps
// its quotes and differs. Review and acceptance both call this, so a change to the format makes
// fingerprints already handed out fail to match.
HvExpected<std::string> proposal_seen(credentials::CredentialStore& credentials, std::string_view field, const nlohmann::ordered_json& offered) {
  std::string text = offered.dump(-1, ' ', false, J::error_handler_t::replace);
  if (field == "protocol" && offered.is_string())
    if (auto key = credentials::referenced_key(offered.get<std::string>())) {
      // The reference text stays the same when a new token is stored under the same key, so the
      // token itself is hashed. An absent token hashes as "token:" with nothing after it.
      auto token = credentials.get(*key);
      if (!token) return std::unexpected(token.error());
      text = "token:" + token->value_or("");
    }
  return base::sha256_hex(std::string(field) + "\n" + text).substr(0, 32);
}

namespace {

// Applies fields in the caller's order and stops at the first failure; the enclosing transaction
// then undoes the earlier ones. seen is null or runs parallel to fields, one fingerprint per
// index. Token changes are left in pending and removals for accept_fields to carry out after
// commit.
HvExpected<void> accept_locked(Connection& c, credentials::CredentialStore& credentials, const std::string& harness_id,
                               const std::vector<std::string>& fields, const std::vector<std::string>* seen,
                               credentials::PendingRemovals& removals, std::optional<PendingToken>& pending) {
  auto stored = read_one(c, "SELECT harness_id, proposal, updated_at FROM harness_proposals WHERE harness_id = ?",
                         "Apply harness proposal error: ", read_proposal, harness_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("No pending proposal for harness: " + harness_id);
  J proposal = base::json::parse_ordered((*stored)->proposal, {.allow_exceptions = false});
  if (!proposal.is_object()) return hv_message("Apply harness proposal error: stored proposal is not a JSON object");

  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    // Accepted fields are erased as the loop goes, so a name listed twice fails here the second
    // time and the whole acceptance is undone.
    if (!proposal.contains(f)) return hv_message("Proposal for harness " + harness_id + " has no " + f);
    const J& v = proposal[f];
    // What is written is what the user was shown: a registry sync since may have put another
    // value in its place, which is refused rather than taken unseen.
    if (seen) {
      auto now = proposal_seen(credentials, f, v);
      if (!now) return std::unexpected(now.error());
      if (*now != (*seen)[i])
        return hv_message("The proposal for harness " + harness_id + " changed after it was shown (" + f +
                          "): nothing was accepted; look at it again");
    }
    HvExpected<void> r;
    if (f == "default_args") {
      r = write(c, "UPDATE harnesses SET default_args = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                v.dump(-1, ' ', false, J::error_handler_t::replace), roster::detail::now(), harness_id);
    } else if (f == "host" || f == "port" || f == "detection_strategy") {
      r = update_transport(c, harness_id, f, v);
    } else if (f == "protocol") {
      r = accept_token(c, credentials, harness_id, v, removals, pending);
    } else if (f == "config_file_path") {
      if (!v.is_null() && !v.is_string()) return hv_message("Apply harness proposal error: config_file_path is not a string");
      r = write(c, "UPDATE harnesses SET config_file_path = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                v.is_null() ? std::optional<std::string>() : std::optional<std::string>(v.get<std::string>()), roster::detail::now(),
                harness_id);
    } else {
      if (!v.is_string()) return hv_message("Apply harness proposal error: " + f + " is not a string");
      const std::string text = v.get<std::string>();
      if (f == "binary_name") {
        r = write(c, "UPDATE harnesses SET binary_name = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ", text,
                  roster::detail::now(), harness_id);
      } else if (f == "transport") {
        if (text.empty()) return hv_message("Apply harness proposal error: transport is empty");
        r = write(c, "UPDATE harnesses SET transport = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ", text,
                  roster::detail::now(), harness_id);
      } else if (f == "configured_binary_path") {
        r = write(c, "UPDATE harnesses SET configured_binary_path = ?, updated_at = ? WHERE id = ?", "Apply harness proposal error: ",
                  text, roster::detail::now(), harness_id);
      } else {
        // The last branch stands for launch_command without testing the name. A field newly added
        // to kHarnessProposalFields needs its own branch, or its text would land in that column.
        r = update_transport(c, harness_id, "launch_command", v);
      }
    }
    if (!r) return r;
    proposal.erase(f);
  }
  // Accepting host out of host and port leaves an object with port alone; accepting both deletes
  // the row.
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

// Replaces the stored proposal as a whole rather than merging fields. The exact text {} means
// nothing is on offer and deletes the row; other text is stored unparsed, so the code that reads
// it back checks that it is an object.
HvExpected<void> set_harness_proposal(KivoDb& db, const std::string& harness_id, const std::string& proposal_json) {
  if (proposal_json == "{}")
    return write(db.conn(), "DELETE FROM harness_proposals WHERE harness_id = ?", "Set harness proposal error: ", harness_id);
  return write(db.conn(),
               "INSERT INTO harness_proposals (harness_id, proposal, updated_at) VALUES (?1, ?2, ?3) "
               "ON CONFLICT(harness_id) DO UPDATE SET proposal = excluded.proposal, updated_at = excluded.updated_at",
               "Set harness proposal error: ", harness_id, proposal_json, roster::detail::now());
}

// accept_token recognises an offered token by comparing with a reference built from this key, so
// changing the prefix would make references already stored pass as plain protocol text.
std::string proposed_gateway_token_key(const std::string& harness_id) { return "harness_gateway_token_proposal/" + harness_id; }

namespace {
HvExpected<void> accept_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                               const std::vector<std::string>& fields, const std::vector<std::string>* seen);
}  // namespace

HvExpected<void> accept_harness_proposal_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                const std::vector<std::string>& fields) {
  return accept_fields(db, credentials, harness_id, fields, nullptr);
}

HvExpected<void> accept_harness_proposal_as_shown(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                  const std::vector<ShownProposalField>& shown) {
  std::vector<std::string> fields, seen;
  for (const auto& s : shown) {
    fields.push_back(s.field);
    seen.push_back(s.seen);
  }
  return accept_fields(db, credentials, harness_id, fields, &seen);
}

namespace {

HvExpected<void> accept_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                               const std::vector<std::string>& fields, const std::vector<std::string>* seen) {
  if (auto ok = check_fields(fields); !ok) return ok;
  Connection& c = db.conn();
  // Both are filled inside the transaction but acted on after it, so an acceptance that rolls back
  // leaves the credential store as it was.
  credentials::PendingRemovals removals;
  std::optional<PendingToken> pending;
  auto done = atomically(
      c, [&]() -> HvExpected<void> { return accept_locked(c, credentials, harness_id, fields, seen, removals, pending); },
      "Apply harness proposal error: ", "Apply harness proposal error: ");
  if (!done) return done;
  // The offered token stays where it waits when it cannot be stored, so the failure loses nothing.
  if (pending)
    if (auto w = credentials.set(pending->key, pending->token); !w) return std::unexpected(w.error());
  removals.apply(credentials);
  return done;
}

}  // namespace

HvExpected<void> clear_harness_proposal(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id) {
  // The row goes first: if its deletion fails, the function returns with the offered token still
  // in place for the proposal that names it.
  auto done = write(db.conn(), "DELETE FROM harness_proposals WHERE harness_id = ?", "Clear harness proposal error: ", harness_id);
  if (!done) return done;
  credentials::PendingRemovals removals;
  removals.add(proposed_gateway_token_key(harness_id));
  removals.apply(credentials);
  return {};
}

namespace {

// The live values a proposal is compared with, as the proposal holds them.
struct LiveValues {
  std::string name;
  std::string transport;
  J fields = J::object();
};

// Folds NULL and empty text into JSON null, so the two compare equal in a review.
J column(const std::optional<std::string>& t) { return t && !t->empty() ? J(*t) : J(nullptr); }

// Reads are positional: the calls must keep the order of the SELECT list in
// review_harness_proposals, with default_args third and transport fourth. A swapped pair would put
// one column's value under another field's name.
SqlResult<LiveValues> read_live(const Statement& s) {
  RowReader r(s);
  LiveValues v;
  v.name = r.text();
  v.fields["binary_name"] = column(r.text());
  const auto args = r.opt_text();
  v.transport = r.text();
  v.fields["transport"] = v.transport;
  v.fields["config_file_path"] = column(r.opt_text());
  v.fields["configured_binary_path"] = column(r.opt_text());
  v.fields["host"] = column(r.opt_text());  // NULL: no transport row
  const auto port = r.opt_i32();
  v.fields["port"] = port ? J(*port) : J(nullptr);
  v.fields["protocol"] = column(r.opt_text());
  v.fields["launch_command"] = column(r.opt_text());
  v.fields["detection_strategy"] = column(r.opt_text());
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  v.fields["default_args"] = args ? base::json::parse_ordered(*args, {.allow_exceptions = false}) : J(nullptr);
  // Stored text that is not JSON is kept as a string, so it can still be shown and compared. With
  // no stored text the value is JSON null, which is not a discarded value, so args is not
  // dereferenced when empty.
  if (v.fields["default_args"].is_discarded()) v.fields["default_args"] = J(*args);
  return v;
}

std::optional<std::string> shown(const J& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

// The token a gateway row's protocol stands for: the credential it references, or the text itself.
HvExpected<std::optional<std::string>> token_of(credentials::CredentialStore& credentials, const J& protocol) {
  if (!protocol.is_string()) return std::optional<std::string>();
  const std::string text = protocol.get<std::string>();
  if (auto key = credentials::referenced_key(text)) return credentials.get(*key);
  return std::optional<std::string>(text);
}

// Tells whether a token exists without revealing it; an old and a new token come out alike even
// though they differ.
std::optional<std::string> masked(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  return std::string(kMaskedToken);
}

}  // namespace

// Drops offers without touching live rows. The names are checked against the stored proposal
// before the write, so an absent or repeated one returns with nothing changed.
HvExpected<void> dismiss_harness_proposal_fields(KivoDb& db, credentials::CredentialStore& credentials, const std::string& harness_id,
                                                 const std::vector<std::string>& fields) {
  if (auto ok = check_fields(fields); !ok) return ok;
  auto stored = get_harness_proposal(db, harness_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return hv_message("No pending proposal for harness: " + harness_id);
  J proposal = base::json::parse_ordered((*stored)->proposal, {.allow_exceptions = false});
  if (!proposal.is_object()) proposal = J::object();
  credentials::PendingRemovals removals;
  for (const std::string& f : fields) {
    if (!proposal.contains(f)) return hv_message("Proposal for harness " + harness_id + " has no " + f);
    if (f == "protocol") removals.add(proposed_gateway_token_key(harness_id));
    proposal.erase(f);
  }
  // Removing the last field leaves {}, which set_harness_proposal takes as an order to delete the
  // row.
  auto done = set_harness_proposal(db, harness_id, proposal.dump(-1, ' ', false, J::error_handler_t::replace));
  if (!done) return hv_message("Clear harness proposal error: " + done.error().to_string());
  // The offered token goes once the proposal no longer names it.
  removals.apply(credentials);
  return {};
}

// Reviewing also writes: fields whose offer already equals the live value are dismissed from the
// store, and an offered token equal to the live one is removed with them. Harnesses with no
// remaining change are absent from the result, and the first failing query or credential read ends
// the review with an error.
HvExpected<std::vector<HarnessProposalReview>> review_harness_proposals(KivoDb& db, credentials::CredentialStore& credentials) {
  auto proposals = get_harness_proposals(db);
  if (!proposals) return std::unexpected(proposals.error());
  std::vector<HarnessProposalReview> out;
  for (const HarnessProposal& p : *proposals) {
    auto live = read_one(db.conn(),
                         "SELECT h.name, h.binary_name, h.default_args, h.transport, h.config_file_path, h.configured_binary_path, "
                         "t.host, t.port, t.protocol, t.launch_command, t.detection_strategy "
                         "FROM harnesses h LEFT JOIN harness_transport_config t ON t.id = h.id WHERE h.id = ?",
                         "Query error: ", read_live, p.harness_id);
    if (!live) return std::unexpected(live.error());
    if (!*live) continue;  // the harness is gone; its proposal goes with it
    J proposal = base::json::parse_ordered(p.proposal, {.allow_exceptions = false});
    // value() below throws on JSON that is not an object. A malformed proposal is thereby reviewed
    // as having no changes, and its row stays stored.
    if (!proposal.is_object()) proposal = J::object();
    // Either side counts: a harness whose proposal switches it to gateway-api has its protocol
    // treated as a token, and so masked, before the switch is accepted.
    const bool gateway = (*live)->transport == "gateway-api" || proposal.value("transport", J()) == J("gateway-api");
    HarnessProposalReview review{.harness_id = p.harness_id, .name = (*live)->name, .changes = {}};
    std::vector<std::string> stale;
    for (std::string_view name : kHarnessProposalFields) {
      const std::string f(name);
      if (!proposal.contains(f)) continue;
      const J& offered = proposal[f];
      const J& was = (*live)->fields[f];
      if (f == "protocol" && gateway) {
        auto offered_token = token_of(credentials, offered);
        if (!offered_token) return std::unexpected(offered_token.error());
        auto live_token = token_of(credentials, was);
        if (!live_token) return std::unexpected(live_token.error());
        // Tokens are compared by content, because the live and offered references name different
        // keys and would differ even for the same token.
        if (*offered_token == *live_token) {
          stale.push_back(f);
          continue;
        }
        auto seen = proposal_seen(credentials, f, offered);
        if (!seen) return std::unexpected(seen.error());
        review.changes.push_back(
            {.field = f, .old_value = masked(*live_token), .new_value = masked(*offered_token), .masked = true, .seen = std::move(*seen)});
        continue;
      }
      // The registry's empty text and an empty column are the same value.
      const J offered_value = offered.is_string() && offered.get<std::string>().empty() ? J(nullptr) : offered;
      if (offered_value == was) {
        stale.push_back(f);
        continue;
      }
      // Takes the raw offer, not offered_value, because accept_locked hashes the stored value:
      // empty text is hashed as two quote marks, whereas the folded null would give another
      // fingerprint and be refused as changed.
      auto seen = proposal_seen(credentials, f, offered);
      if (!seen) return std::unexpected(seen.error());
      review.changes.push_back({.field = f, .old_value = shown(was), .new_value = shown(offered_value), .masked = false, .seen = std::move(*seen)});
    }
    // Left until the field loop ends so the proposal row is rewritten once. The list being walked
    // was read in full beforehand, so this write does not disturb it.
    if (!stale.empty())
      if (auto d = dismiss_harness_proposal_fields(db, credentials, p.harness_id, stale); !d) return std::unexpected(d.error());
    if (!review.changes.empty()) out.push_back(std::move(review));
  }
  return out;
}

}  // namespace kivo::db::sync
