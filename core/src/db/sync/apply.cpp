/*
 * Writes a registry answer into the local database in a fixed series of transactions, from formats
 * and models through harnesses and agents to MCP servers. A failing group is undone and ends the
 * run while earlier groups stay committed, except that avatar failures are only logged. Values
 * that would change how a stored harness is started or reached become proposals, and changes to a
 * user's own agent become a pending update. Tokens and secrets go to the credential store, which
 * no database transaction can undo, so removals there wait until the rows are committed.
 */
#include "core/db/sync/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/json_nesting.hpp"
#include "core/content/storage.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/db/harness/mcp_catalogue.hpp"
#include "core/db/roster/agents.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "db/roster/query.hpp"

namespace kivo::db::sync {
namespace {

constexpr std::string_view kLog = "kivo::db::sync";
using J = nlohmann::ordered_json;

// An indent of -1 keeps the text on one line. The replace handler puts a substitute character in
// place of invalid UTF-8, where the default handler would throw.
std::string compact(const J& j) { return j.dump(-1, ' ', false, J::error_handler_t::replace); }

// One table group in one transaction: all of its writes take effect, or none.
template <class F>
HvExpected<void> in_group(KivoDb& db, F&& body) {
  return roster::detail::atomically(db.conn(), std::forward<F>(body), "Begin registry transaction error: ",
                                    "Commit registry transaction error: ");
}

// Strips blanks and tabs only, which is the optional white space around a header value.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Why an avatar address may not be fetched, or none when it may.
std::optional<std::string> refuse_avatar_url(std::string_view url, const AvatarPolicy& policy) {
  for (char c : url) {
    // With a signed char, a byte such as 0xC3 would be negative and fall under the limit of 0x20.
    // As an unsigned value it is 195 and passes.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '\\') return "the address holds characters an address may not hold";
  }
  // Credentials in the address are let through: only where it leads matters here.
  auto parts = base::parse_url(url);
  if (!parts) return "not an absolute address";
  if (parts->scheme == "https") return std::nullopt;
  // Plain http needs both the policy's permission and a host that is this machine.
  if (parts->scheme == "http" && policy.allow_loopback_http && base::http::is_loopback_host(parts->host)) return std::nullopt;
  return "only https addresses are fetched";
}

std::optional<std::string> mime_extension(const OptText& content_type) {
  if (!content_type) return std::nullopt;
  std::string_view ct(*content_type);
  // Parameters after the semicolon are cut off: "Image/PNG; q=1" becomes "Image/PNG" and, in lower
  // case, matches png. Without a semicolon, find returns npos and substr keeps the whole text.
  ct = trim_ascii(ct.substr(0, ct.find(';')));
  const std::string m = base::ascii_lower(ct);
  if (m == "image/png") return "png";
  if (m == "image/jpeg" || m == "image/jpg") return "jpg";
  if (m == "image/gif") return "gif";
  if (m == "image/webp") return "webp";
  if (m == "image/svg+xml") return "svg";
  return std::nullopt;
}

bool allowed_avatar_extension(std::string_view ext) {
  return std::find(std::begin(kAvatarExtensions), std::end(kAvatarExtensions), ext) != std::end(kAvatarExtensions);
}

bool visible_ascii(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
  }
  return true;
}

// ---- Harness group: the command fields go to proposals ---------------------------------------

struct LiveHarness {
  std::string binary_name;
  OptText default_args;
  OptText configured_binary_path;
  std::string transport;
  OptText config_file_path;
};

SqlResult<LiveHarness> read_live_harness(const Statement& s) {
  RowReader r(s);
  // Braced initialisers run from left to right, so each call takes the next column. The order here
  // must match the SELECT in write_harness_group, and finish() below reports a read that failed.
  LiveHarness h{.binary_name = r.text(),
                .default_args = r.opt_text(),
                .configured_binary_path = r.opt_text(),
                .transport = r.text(),
                .config_file_path = r.opt_text()};
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return h;
}

// The stored default_args column as the same compact text the registry's value is held in, so
// that equal values compare equal.
OptText normalised_args(const OptText& column) {
  if (!column) return std::nullopt;
  J j = base::json::parse_ordered(*column, {.allow_exceptions = false});
  // Text that is not JSON is returned unchanged, so a damaged value is not mistaken for an empty
  // column.
  if (j.is_discarded()) return column;
  // Stored text such as [ "a", "b" ] becomes ["a","b"], so spacing alone never counts as a
  // difference.
  return compact(j);
}

// Holds the proposals touched by one run. Each is loaded on first use, edited in place by the
// harness loop and the transport loop, and written back by store(), so both loops work on the same
// copy and neither overwrites the other's offers.
class ProposalBook {
 public:
  explicit ProposalBook(Connection& c) : c_(c) {}

  // The returned pointer stays valid while further harnesses are loaded, because a std::map does
  // not move its elements.
  HvExpected<J*> of(const std::string& harness_id) {
    auto it = book_.find(harness_id);
    if (it != book_.end()) return &it->second;
    auto stored = c_.query_value<std::string>("SELECT proposal FROM harness_proposals WHERE harness_id = ?", harness_id);
    if (!stored) return fail_with("Query error: ", stored.error());
    // A harness without a stored proposal starts with an empty object. So does one whose stored
    // text is not a JSON object, since the offers are set and erased by key.
    J j = *stored ? base::json::parse_ordered(**stored, {.allow_exceptions = false}) : J::object();
    if (!j.is_object()) j = J::object();
    return &book_.emplace(harness_id, std::move(j)).first->second;
  }

  // Offers `value` for `field` unless it equals the live value; an absent offer withdraws any
  // earlier one of the registry for that field.
  static void offer(J& proposal, const char* field, const std::optional<J>& value, const std::optional<J>& live) {
    // With "a" live, offering "a" erases the field and offering "b" sets it. Without a live value,
    // whatever is offered becomes a proposal.
    if (!value || (live && *live == *value)) {
      proposal.erase(field);
      return;
    }
    proposal[field] = *value;
  }

  // Offers `value` for `field` unless it equals the live value. Both are whole column values
  // (null for an empty column), so an offer to clear a column is an offer too.
  static void offer_value(J& proposal, const char* field, const J& value, const J& live) {
    // Null is an ordinary value here: if the live column holds "x" and the registry has none, null
    // is stored as the proposal. The same case passed to offer() as an absent value would erase
    // the field.
    if (value == live) proposal.erase(field);
    else proposal[field] = value;
  }

  HvExpected<void> store(KivoDb& db) {
    // A proposal that ended up empty is written too, so that an offer withdrawn in memory also
    // replaces the one in the database.
    for (auto& [id, proposal] : book_)
      if (auto r = set_harness_proposal(db, id, compact(proposal)); !r) return r;
    return {};
  }

 private:
  Connection& c_;
  std::map<std::string, J> book_;
};

std::optional<J> text_value(const OptText& t) {
  if (!t) return std::nullopt;
  return J(*t);
}

struct LiveTransport {
  std::string host;
  std::optional<int32_t> port;
  OptText protocol;
  OptText launch_command;
  OptText detection_strategy;
};

SqlResult<LiveTransport> read_live_transport(const Statement& s) {
  RowReader r(s);
  LiveTransport t{.host = r.text(),
                  .port = r.opt_i32(),
                  .protocol = r.opt_text(),
                  .launch_command = r.opt_text(),
                  .detection_strategy = r.opt_text()};
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return t;
}

// Unlike text_value, this turns an empty column into JSON null, the form in which offer_value can
// compare it and propose it.
J column_value(const OptText& t) { return t ? J(*t) : J(nullptr); }
J column_value(const std::optional<int32_t>& n) { return n ? J(*n) : J(nullptr); }

// The registry's `protocol` for a stored transport row. For a gateway harness it is a token: the
// live one is read from the credential store, and an offered one that differs waits under the
// proposal's own credential item, the proposal holding only its reference, so that no token is
// ever written into kivo.db. Any other harness's protocol is plain text, offered as it is.
HvExpected<void> offer_protocol(ApplyContext& ctx, const std::string& id, bool gateway, const OptText& offered, const OptText& live,
                                J& proposal, credentials::PendingRemovals& removals) {
  // Plain text may be compared and stored directly, so the credential store is not needed here.
  if (!gateway) {
    ProposalBook::offer_value(proposal, "protocol", column_value(offered), column_value(live));
    return {};
  }
  // The token in use and the proposed one have separate keys, so a waiting offer never overwrites
  // the token the harness works with.
  const std::string live_key = harness::gateway_token_key(id);
  const std::string proposed_key = proposed_gateway_token_key(id);
  // A live value that is not a reference counts as the token itself. For a reference, the stored
  // secret takes its place, so the comparison below is between tokens and not between a token and
  // a reference.
  OptText live_token = live;
  if (live) {
    if (auto key = credentials::referenced_key(*live)) {
      auto secret = ctx.credentials.get(*key);
      if (!secret) return std::unexpected(secret.error());
      live_token = *secret;
    }
  }
  // The registry naming the stored reference offers the stored token.
  const OptText offered_token = offered && *offered == credentials::reference_to(live_key) ? live_token : offered;
  // True when an earlier run left a proposed token in the credential store and the proposal still
  // refers to it.
  const bool held = proposal.contains("protocol") && proposal["protocol"] == J(credentials::reference_to(proposed_key));
  if (offered_token == live_token || !offered_token) {
    // The removal is only queued. Should the transaction fail, the old proposal comes back and
    // still needs the token it refers to.
    if (held) removals.add(proposed_key);
    // No token can reach the proposal here. Either the offered token equals the live one and the
    // field is erased, or none is offered and null is stored as an offer to clear a live token.
    // With no token on either side the field is erased as well.
    ProposalBook::offer_value(proposal, "protocol", offered_token ? J(*offered_token) : J(nullptr), column_value(live_token));
    return {};
  }
  // An offer already waiting with this token is left as it is: no keyring write at every sync.
  if (held) {
    auto waiting = ctx.credentials.get(proposed_key);
    if (!waiting) return std::unexpected(waiting.error());
    if (*waiting == offered_token) return {};
  }
  // The token is stored before the proposal refers to it, so a failed write leaves no reference to
  // a missing item.
  if (auto w = ctx.credentials.set(proposed_key, *offered_token); !w) return std::unexpected(w.error());
  proposal["protocol"] = credentials::reference_to(proposed_key);
  return {};
}

// Harnesses go first, because the transport loop needs to know which ones are new and reads the
// transport kind just stored. The settings forms follow, and the proposals collected by both loops
// are written last, in the same transaction as the rows.
HvExpected<void> write_harness_group(ApplyContext& ctx, const RegistrySyncResponse& r, bool prune,
                                     credentials::PendingRemovals& removals) {
  KivoDb& db = ctx.db;
  Connection& c = db.conn();
  ProposalBook book(c);
  // Harnesses this answer brings to the machine (their transport rows are taken as they come),
  // and the transport kind each harness is offered.
  std::set<std::string> arriving;
  // Kept apart from the stored kind, because a stored harness can keep its old transport while the
  // registry already offers another.
  std::map<std::string, std::string> offered_kind;

  for (const HarnessRow& h : r.harnesses) {
    // The stored row is read before the upsert below. Afterwards, a harness that was already here
    // could no longer be told from a new one.
    auto live = roster::detail::read_one(
        c, "SELECT binary_name, default_args, configured_binary_path, transport, config_file_path FROM harnesses WHERE id = ?",
        "Query error: ", read_live_harness, h.id);
    if (!live) return std::unexpected(live.error());
    auto proposal = book.of(h.id);
    if (!proposal) return std::unexpected(proposal.error());

    // These stay empty for a harness that is not stored yet, so the command fields offered for it
    // all become proposals unless the shipped catalog brings it.
    std::optional<J> live_name, live_args, live_path;
    if (*live) {
      live_name = J((*live)->binary_name);
      if (auto a = normalised_args((*live)->default_args)) live_args = base::json::parse_ordered(*a, {.allow_exceptions = false});
      live_path = text_value(non_empty((*live)->configured_binary_path));
    }
    std::optional<J> offered_args;
    if (h.default_args) offered_args = base::json::parse_ordered(*h.default_args, {.allow_exceptions = false});
    // Only the first arrival from the shipped catalog is seeded. Setting the live values equal to
    // the offer makes offer() erase these two fields, so there is nothing left to confirm.
    const bool seeded = ctx.shipped && !*live;
    if (seeded) {
      live_name = J(h.binary_name);
      live_args = offered_args;
    }
    ProposalBook::offer(**proposal, "binary_name", J(h.binary_name), live_name);
    ProposalBook::offer(**proposal, "default_args", offered_args, live_args);
    // A seeded harness has no live path either, so a configured path stays a proposal even when
    // the shipped catalog offers it.
    ProposalBook::offer(**proposal, "configured_binary_path", text_value(non_empty(h.configured_binary_path)), live_path);
    if (!*live) arriving.insert(h.id);
    offered_kind[h.id] = h.transport;
    // How a stored harness is reached (its transport kind) and which file its settings are written
    // to are the user's: the registry's values wait as proposals. The shipped catalog comes with
    // the program itself and is taken.
    const bool keep_live = *live && !ctx.shipped;
    if (keep_live) {
      // When a stored harness is offered "gateway-api" in place of another kind, its row keeps the
      // old transport and the proposal holds the new one.
      ProposalBook::offer_value(**proposal, "transport", J(h.transport), J((*live)->transport));
      ProposalBook::offer_value(**proposal, "config_file_path", column_value(non_empty(h.config_file_path)),
                                column_value(non_empty((*live)->config_file_path)));
    } else {
      // These two values go straight into the row below, so an older offer for them has no more
      // purpose.
      proposal.value()->erase("transport");
      proposal.value()->erase("config_file_path");
    }

    // The upsert gets a full row, so fields that must not change are handed back with their live
    // values. Name, description and the other descriptive fields come from the registry in either
    // case.
    harness::RegistryHarness row{
        .id = h.id,
        .name = h.name,
        .description = h.description,
        // The live command fields stay as they are; a new harness starts without them unless the
        // program's own catalog brings it.
        .binary_name = *live ? (*live)->binary_name : seeded ? h.binary_name : std::string(),
        .transport = keep_live ? (*live)->transport : h.transport,
        .default_args = *live ? (*live)->default_args : seeded ? h.default_args : std::nullopt,
        .backend_locked = h.backend_locked.value_or(false),
        .homepage_url = h.homepage_url,
        .config_file_path = keep_live ? (*live)->config_file_path : h.config_file_path,
        .config_format = h.config_format,
        .configured_binary_path = std::nullopt,  // keeps the stored path
        .created_at = h.created_at,
        .updated_at = h.updated_at,
    };
    if (auto w = harness::upsert_harness_from_registry(db, row); !w) return w;
  }

  for (const HarnessTransportConfigRow& t : r.harness_transport_config) {
    // A transport row has the same id as its harness, so t.id also finds the proposal and the
    // harness row further down.
    auto live = roster::detail::read_one(
        c, "SELECT host, port, protocol, launch_command, detection_strategy FROM harness_transport_config WHERE id = ?", "Query error: ",
        read_live_transport, t.id);
    if (!live) return std::unexpected(live.error());
    // There are three cases: a stored row keeps its command, a new row from the shipped catalog
    // brings its own, and a new row from the registry starts without one while the command waits
    // as a proposal.
    const OptText live_command = *live ? (*live)->launch_command : ctx.shipped ? non_empty(t.launch_command) : std::nullopt;
    auto proposal = book.of(t.id);
    if (!proposal) return std::unexpected(proposal.error());
    ProposalBook::offer(**proposal, "launch_command", text_value(non_empty(t.launch_command)), text_value(non_empty(live_command)));
    // Read after the harness loop, so this is the kind left by the upsert. It is absent when no
    // such harness exists.
    auto transport = c.query_value<std::string>("SELECT transport FROM harnesses WHERE id = ?", t.id);
    if (!transport) return fail_with("Query error: ", transport.error());
    // A token offered with a change to the gateway kind is a token too, and never stored in clear.
    const auto kind = offered_kind.find(t.id);
    // One match is enough. If the stored kind is something else but "gateway-api" is offered in
    // this answer, the `protocol` value is already handled as a token.
    const bool gateway = *transport == std::optional<std::string>("gateway-api") ||
                         (kind != offered_kind.end() && kind->second == "gateway-api");

    if (*live) {
      // Where a stored harness is reached, and with which token, is the user's: the registry's
      // other values wait as proposals and the row stays as it is.
      const LiveTransport& was = **live;
      ProposalBook::offer_value(**proposal, "host", J(t.host), J(was.host));
      ProposalBook::offer_value(**proposal, "port", column_value(t.port), column_value(was.port));
      ProposalBook::offer_value(**proposal, "detection_strategy", column_value(t.detection_strategy),
                                column_value(was.detection_strategy));
      if (auto p = offer_protocol(ctx, t.id, gateway, t.protocol, was.protocol, **proposal, removals); !p) return p;
      // The stored row is not written at all, so whatever differs exists only in the proposal.
      continue;
    }
    if (!ctx.shipped && !arriving.contains(t.id)) {
      // A first transport row for a harness already on this machine would give it an address the
      // registry chose: every value of the row waits as a proposal, the token in the credential
      // store.
      ProposalBook::offer_value(**proposal, "host", J(t.host), J(nullptr));
      // There is no row to compare with, so null stands for the live value: a port of 8080 becomes
      // a proposal, and a missing port leaves none.
      ProposalBook::offer_value(**proposal, "port", column_value(t.port), J(nullptr));
      ProposalBook::offer_value(**proposal, "detection_strategy", column_value(t.detection_strategy), J(nullptr));
      // With no live protocol, any token offered counts as new and goes under the proposal's own
      // key.
      if (auto p = offer_protocol(ctx, t.id, gateway, t.protocol, std::nullopt, **proposal, removals); !p) return p;
      continue;
    }

    // A row new to this machine takes the registry's values. A gateway harness's `protocol` is its
    // token: it goes to the credential store and the row keeps only the reference.
    OptText protocol = t.protocol;
    const std::string key = harness::gateway_token_key(t.id);
    // A value that is already the reference is left alone, since storing it would replace the
    // token with its own reference.
    if (protocol && gateway && *protocol != credentials::reference_to(key)) {
      // The token is stored before the row that refers to it is written. If this fails, the whole
      // group is undone.
      if (auto w = ctx.credentials.set(key, *protocol); !w) return std::unexpected(w.error());
      protocol = credentials::reference_to(key);
    }
    HarnessTransportConfig cfg{.id = t.id,
                               .host = t.host,
                               .port = t.port,
                               .protocol = std::move(protocol),
                               .launch_command = live_command,
                               .detection_strategy = t.detection_strategy};
    const auto origin = ctx.shipped ? harness::kTransportFromShipped : harness::kTransportFromRegistry;
    if (auto w = harness::set_harness_transport_config(db, cfg, origin); !w) return w;
  }

  // Only a full answer shows that a setting is gone. The ids it lists are the ones to keep.
  if (prune) {
    std::vector<std::string> ids;
    ids.reserve(r.harness_settings_schema.size());
    for (const auto& s : r.harness_settings_schema) ids.push_back(s.id);
    if (auto d = harness::delete_harness_settings_schema_not_in(db, ids); !d) return d;
  }
  for (const HarnessSettingSchemaRow& s : r.harness_settings_schema) {
    harness::RegistryHarnessSetting row{.id = s.id,
                                        .harness_id = s.harness_id,
                                        .key = s.key,
                                        .label = s.label,
                                        .setting_type = s.type,
                                        .options = s.options,
                                        .default_value = s.default_value,
                                        .description = s.description,
                                        .section = s.section,
                                        .position = s.position,
                                        .created_at = s.created_at,
                                        .updated_at = s.updated_at};
    if (auto w = harness::upsert_harness_setting_schema_from_registry(db, row); !w) return w;
  }
  // A failure here also undoes the harness and transport rows, so rows and proposals cannot drift
  // apart.
  return book.store(db);
}

// ---- Roster group ---------------------------------------------------------------------------

struct AvatarJob {
  std::string agent_id;
  std::string url;
};

// Decides for each row whether an agent is adopted by name, left alone with a pending update, or
// written over. Avatar addresses are only collected, because a download inside the transaction
// would hold the write lock while waiting for the network.
HvExpected<void> write_roster_group(ApplyContext& ctx, const RegistrySyncResponse& r,
                                    const std::unordered_map<std::string, std::string>& providers_by_version,
                                    RegistrySyncResult& out, std::vector<AvatarJob>& avatar_jobs) {
  KivoDb& db = ctx.db;
  // These two modes exclude each other, and in any further mode both flags are false: no adoption
  // by name, and user agents stay protected.
  const bool adopt_by_name = ctx.mode == SyncMode::Normal;
  const bool overwrite_user_agents = ctx.mode == SyncMode::ResetAgents;
  for (const MasterRosterRow& row : r.master_roster) {
    auto agent = roster::get_agent(db, row.id);
    if (!agent) return std::unexpected(agent.error());
    // The name is tried only when no agent has the registry's id, so a match by id always comes
    // first.
    if (!*agent && adopt_by_name) {
      auto named = roster::get_agent_by_name(db, row.name);
      if (!named) return std::unexpected(named.error());
      if (*named) {
        if ((*named)->id != row.id) {
          // The agent of that name takes over the registry's id: one stored under "a1" becomes
          // "r7" when the row says "r7". It is then read again, because the copy in hand still
          // carries the old id.
          if (auto k = roster::rekey_agent_id(db, (*named)->id, row.id); !k) return k;
          agent = roster::get_agent(db, row.id);
          if (!agent) return std::unexpected(agent.error());
        } else {
          agent = std::move(named);
        }
      }
    }
    // A missing `changed` flag counts as false, and such a row goes on to the upsert below. In the
    // reset mode this branch is skipped, so a user's agent is written over as well.
    if (*agent && !overwrite_user_agents && (*agent)->source == "user" && row.changed.value_or(false)) {
      if (user_agent_has_meaningful_diff(**agent, row)) {
        if (auto p = roster::set_agent_pending_update(db, row.id, pending_update_text(row)); !p) return p;
        ++out.pending_updates_written;
      }
      // The row ends here even when nothing meaningful differs, so the agent is not written and
      // its avatar is not fetched.
      continue;
    }
    const OptText model_id = non_empty(row.model_version_id);
    OptText backend = non_empty(row.custom_model);
    // The custom model wins, and the model version is used only when that is blank. If both are
    // blank, the agent has no backend model.
    if (!backend) backend = model_id;
    std::string provider = "ambrel";
    if (model_id) {
      auto it = providers_by_version.find(*model_id);
      // The default provider stays when the model is not in the catalogue of this answer, or is
      // listed there with an empty provider.
      if (it != providers_by_version.end() && !it->second.empty()) provider = it->second;
    }
    roster::RegistryAgent a{.id = row.id,
                            .name = row.name,
                            .accent_color = row.accent_color,
                            .avatar_tintable = row.avatar_tintable.value_or(false),
                            .provider_id = std::move(provider),
                            .backend_model = std::move(backend),
                            .model_id = model_id,
                            .harness_id = row.harness_id,
                            .level = row.level,
                            .xp = row.xp,
                            .created_at = row.created_at,
                            .updated_at = row.updated_at};
    if (auto w = roster::upsert_cdn_agent_from_registry(db, a); !w) return w;
    ++out.agents_upserted;
    if (auto url = non_empty(row.avatar_url)) avatar_jobs.push_back({row.id, *url});
  }
  return {};
}

}  // namespace

// ---- Result form ------------------------------------------------------------------------------

nlohmann::ordered_json to_json(const RegistrySyncResult& r) {
  J j = J::object();
  j["families_upserted"] = r.families_upserted;
  j["models_upserted"] = r.models_upserted;
  j["formats_synced"] = r.formats_synced;
  j["format_roles_synced"] = r.format_roles_synced;
  j["default_assignments_synced"] = r.default_assignments_synced;
  j["agents_upserted"] = r.agents_upserted;
  j["pending_updates_written"] = r.pending_updates_written;
  j["avatars_provisioned"] = r.avatars_provisioned;
  // A missing time is written as null, so the key is present in every result.
  j["last_sync"] = r.last_sync ? J(*r.last_sync) : J(nullptr);
  j["last_checked_at"] = r.last_checked_at ? J(*r.last_checked_at) : J(nullptr);
  return j;
}

std::string to_compact_json(const RegistrySyncResult& r) { return compact(to_json(r)); }

// ---- Steps ------------------------------------------------------------------------------------

void update_max_timestamp(std::optional<base::SysTime>& newest, const OptText& text) {
  // Missing or unreadable times are passed over and leave the newest one as it was, so one bad row
  // does not spoil the result.
  if (!text) return;
  auto t = base::parse_rfc3339(*text);
  if (!t) return;
  // Instants are compared and not texts: 12:00+02:00 is 10:00 in UTC and therefore older than
  // 11:00Z, although its text sorts later.
  if (!newest || t->instant > *newest) newest = t->instant;
}

std::optional<base::SysTime> newest_row_time(const RegistrySyncResponse& r) {
  std::optional<base::SysTime> newest;
  // The lambda is generic because the lists hold different row types, of which it needs only
  // `updated_at`.
  auto newest_of = [&](const auto& list) {
    for (const auto& row : list) update_max_timestamp(newest, OptText(row.updated_at));
  };
  newest_of(r.formats);
  newest_of(r.format_roles);
  newest_of(r.compute_providers);
  newest_of(r.compute_access_modes);
  newest_of(r.model_families);
  newest_of(r.model_versions);
  newest_of(r.model_catalog);
  newest_of(r.harnesses);
  newest_of(r.harness_settings_schema);
  newest_of(r.master_roster);
  newest_of(r.default_assignments);
  newest_of(r.mcps);
  newest_of(r.mcp_env_vars);
  return newest;
}

OptText non_empty(const OptText& text) { return roster::detail::non_blank(text); }

bool user_agent_has_meaningful_diff(const Agent& agent, const MasterRosterRow& row) {
  // The name is compared in every case. A field the row leaves out expresses no wish and is not a
  // difference, so a row with the same name and nothing else gives false.
  if (agent.name != row.name) return true;
  if (row.accent_color && agent.accent_color != row.accent_color) return true;
  if (row.avatar_tintable && *row.avatar_tintable != agent.avatar_tintable) return true;
  if (auto model = non_empty(row.model_version_id); model && agent.model_id != model) return true;
  if (row.level && *row.level != agent.level) return true;
  // The tolerance absorbs rounding in stored numbers: 10 and 10.0000001 count as equal, 10 and
  // 10.001 do not.
  if (row.xp && std::fabs(*row.xp - agent.xp) > 1e-6) return true;
  return false;
}

std::string infer_extension(std::string_view url, const OptText& content_type) {
  if (auto parts = base::parse_url(url)) {
    std::string_view path(parts->path);
    // Without a slash, rfind returns npos, and adding 1 wraps round to 0, so the whole path is the
    // segment.
    const std::string_view segment = path.substr(path.rfind('/') + 1);
    const size_t dot = segment.rfind('.');
    // "Fox.PNG" gives "png". A dot in first place marks a hidden name and not an extension, so
    // ".png" falls through to the content type.
    if (dot != std::string_view::npos && dot != 0) return base::ascii_lower(segment.substr(dot + 1));
  }
  if (auto m = mime_extension(content_type)) return *m;
  return "png";
}

std::optional<std::string> avatar_extension(std::string_view url, const OptText& content_type) {
  std::string ext = infer_extension(url, content_type);
  // The address has the first say. For "fox.php" served as image/webp, "php" is not accepted and
  // the content type then supplies "webp". When that names no known image either, the result is
  // empty.
  if (allowed_avatar_extension(ext)) return ext;
  return mime_extension(content_type);
}

// There are three outcomes: the address of the stored image, an empty value when the server
// answers with a status outside 200 to 299, or an error when the fetch is refused or fails.
HvExpected<OptText> fetch_and_store_avatar(const base::http::Client& http, const std::filesystem::path& data_root, std::string_view url,
                                           const AvatarPolicy& policy) {
  // Checked before a request is built, so a refused address causes no network traffic.
  if (auto why = refuse_avatar_url(url, policy)) return hv_message("Avatar URL refused: " + *why);
  base::http::Request req;
  req.url = std::string(url);
  auto resp = http.send(std::move(req));
  if (!resp) return hv_message("Avatar fetch failed: " + resp.error().to_string());
  if (resp->status() < 200 || resp->status() > 299) return OptText{};
  OptText content_type;
  // A header with bytes outside printable ASCII is treated as missing, which also keeps such bytes
  // out of the error message below.
  if (auto h = resp->header("Content-Type"); h && visible_ascii(*h)) content_type = std::string(*h);
  auto ext = avatar_extension(url, content_type);
  if (!ext)
    return hv_message(fmt::format("Avatar type refused: {} is not one of the accepted image types",
                                  content_type ? "content type " + *content_type : std::string("the address's extension")));
  if (auto len = resp->header("Content-Length")) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    // A length too large for 64 bits is a parse error for from_chars, but certainly over the
    // limit, so it is handled as such.
    const bool huge = ec == std::errc::result_out_of_range;
    // This only spares a useless download. A length that is not a plain number is ignored, because
    // the count of received bytes below enforces the limit anyway.
    if (huge || (ec == std::errc() && end == len->data() + len->size() && n > policy.max_bytes))
      return hv_message(fmt::format("Avatar too large: more than {} bytes", policy.max_bytes));
  }
  std::string body;
  bool too_large = false;
  auto read = resp->read_body([&](std::string_view chunk) {
    // Tested before the chunk is added, so the buffer never grows beyond the limit: with 100
    // allowed and 90 held, a chunk of 20 stops the read at 90.
    if (body.size() + chunk.size() > policy.max_bytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  // Tested before the read result, so that a read stopped for its size is reported as too large,
  // whatever read_body returns for it.
  if (too_large) return hv_message(fmt::format("Avatar too large: more than {} bytes", policy.max_bytes));
  if (!read) return hv_message("Avatar read failed: " + read.error().to_string());
  auto stored = content::storage::store_bytes(data_root, body, *ext);
  if (!stored) return hv_fail(stored.error().to_hv_error());
  return OptText(stored->uri);
}

// ---- The run ----------------------------------------------------------------------------------

HvExpected<RegistrySyncResult> apply_registry_response(ApplyContext& ctx, const RegistrySyncResponse& r) {
  KivoDb& db = ctx.db;
  RegistrySyncResult out;
  // An answer asked for with `since` holds only what changed: it never removes what it leaves out.
  const bool prune = !ctx.since.has_value();

  // Taken from the whole answer before anything is written, and used at the end as the time of
  // this sync.
  const std::optional<base::SysTime> newest = newest_row_time(r);

  // The first catalogue row of a model names its provider.
  std::unordered_map<std::string, std::string> providers_by_version;
  providers_by_version.reserve(r.model_catalog.size());
  // emplace leaves an existing entry alone, so a later row for the same model does not change its
  // provider.
  for (const auto& c : r.model_catalog) providers_by_version.emplace(c.model_version_id, c.provider_id);

  // Formats and their roles.
  if (auto g = in_group(db, [&]() -> HvExpected<void> {
        // Formats are written before roles, because a role refers to its format by id.
        for (const FormatRow& f : r.formats) {
          if (auto w = roster::upsert_format_from_registry(db, {f.id, f.name, f.description, f.created_at, f.updated_at}); !w) return w;
          // Counted before the commit. That does no harm, because a failed group makes the
          // function return an error and the counts are dropped with it.
          ++out.formats_synced;
        }
        for (const FormatRoleRow& f : r.format_roles) {
          roster::RegistryFormatRole row{f.id,       f.format_id, f.role,  f.min_count,  f.max_count, f.permissions,
                                         f.position, f.icon,      f.label, f.created_at, f.updated_at};
          // The registry's row stands for its role, whatever id the shipped catalog gave it.
          if (auto w = roster::release_format_role_for_registry(db, row); !w) return w;
          if (auto w = roster::upsert_format_role_from_registry(db, row); !w) return w;
          ++out.format_roles_synced;
        }
        return {};
      });
      !g)
    return std::unexpected(g.error());

  // Compute providers and their access modes, in the three passes of write_registry_compute.
  {
    // The rows are converted before the transaction opens, which keeps the time under the write
    // lock short.
    std::vector<roster::RegistryComputeProvider> providers;
    providers.reserve(r.compute_providers.size());
    for (const auto& p : r.compute_providers)
      providers.push_back({p.id, p.name, p.icon, p.description, p.category, p.position, p.provider_type, p.active_mode_id,
                           p.created_at, p.updated_at});
    std::vector<roster::RegistryAccessMode> modes;
    modes.reserve(r.compute_access_modes.size());
    for (const auto& m : r.compute_access_modes)
      modes.push_back({m.id, m.provider_id, m.name, m.description, m.api_format, m.supported_formats, m.default_base_url,
                       m.default_port, m.auth_type, m.detection_strategy, m.setup_guide_url, m.credential_key_pattern,
                       m.credential_placeholder, m.position, m.created_at, m.updated_at});
    // With nothing to write, no transaction is started.
    if (!providers.empty() || !modes.empty())
      if (auto g = in_group(db, [&]() { return roster::write_registry_compute(db, providers, modes); }); !g)
        return std::unexpected(g.error());
  }

  // Model families, models and the catalogue.
  if (auto g = in_group(db, [&]() -> HvExpected<void> {
        // The order follows the references: a model names its family, and a catalogue entry names
        // its model.
        for (const ModelFamilyRow& f : r.model_families) {
          roster::RegistryModelFamily row{f.id, f.display_name, f.default_avatar_ref, f.accent_color, f.created_at, f.updated_at};
          if (auto w = roster::upsert_model_family_from_registry(db, row); !w) return w;
          ++out.families_upserted;
        }
        for (const ModelVersionRow& m : r.model_versions) {
          auto it = providers_by_version.find(m.id);
          // A model without a catalogue row in this answer gets "registry" as its provider.
          roster::RegistryModel row{.id = m.id,
                                    .provider = it != providers_by_version.end() ? it->second : std::string("registry"),
                                    .family = m.family_id,
                                    .version = std::nullopt,
                                    .variant = m.variant,
                                    .display_name = m.display_name,
                                    .context_window = m.context_window,
                                    .capabilities = m.capabilities,
                                    .released_at = m.released_at,
                                    .created_at = m.created_at};
          if (auto w = roster::upsert_model_from_registry(db, row); !w) return w;
          ++out.models_upserted;
        }
        for (const ModelCatalogRow& c : r.model_catalog) {
          roster::RegistryModelCatalogEntry row{c.model_version_id, c.provider_id,       c.api_model_id,  c.pricing_input,
                                                c.pricing_output,   c.pricing_per_image, c.request_config};
          // The message carries both ids, because one model can be listed under several providers.
          if (auto w = roster::upsert_model_catalog_from_registry(db, row); !w)
            return hv_message(fmt::format("Upsert model_catalog (model_version_id='{}', provider_id='{}') failed: {}", c.model_version_id,
                                          c.provider_id, w.error().to_string()));
        }
        return {};
      });
      !g)
    return std::unexpected(g.error());

  // Harnesses, their transport rows and settings forms.
  credentials::PendingRemovals withdrawn_tokens;
  if (auto g = in_group(db, [&]() { return write_harness_group(ctx, r, prune, withdrawn_tokens); }); !g) return std::unexpected(g.error());
  // Reached only after the commit. If the group fails, the return above leaves the tokens in place
  // for the proposals that the rollback restores.
  withdrawn_tokens.apply(ctx.credentials);

  // The roster's agents.
  std::vector<AvatarJob> avatar_jobs;
  if (auto g = in_group(db, [&]() { return write_roster_group(ctx, r, providers_by_version, out, avatar_jobs); }); !g)
    return std::unexpected(g.error());

  // Avatars: downloaded one after the other outside any transaction, then set together.
  std::vector<std::pair<std::string, std::string>> avatars;
  for (const AvatarJob& job : avatar_jobs) {
    auto ref = fetch_and_store_avatar(ctx.http, ctx.data_root, job.url, ctx.avatars);
    if (!ref) {
      base::log::warn(kLog, "Failed to provision avatar for {} from {}: {}", job.agent_id, job.url, ref.error().to_string());
      // A failed download does not end the run. The agent simply gets no new avatar this time.
      continue;
    }
    // An empty reference means the server had no image to give, and it is skipped without a
    // warning.
    if (*ref) avatars.emplace_back(job.agent_id, **ref);
  }
  if (!avatars.empty()) {
    // Counted apart and added only after the commit, because the run goes on when this group fails
    // and `out` must not report avatars that were rolled back.
    uint64_t set = 0;
    auto g = in_group(db, [&]() -> HvExpected<void> {
      for (const auto& [agent_id, ref] : avatars) {
        if (auto w = roster::update_agent_avatar(db, agent_id, ref, "cdn"); !w) {
          base::log::warn(kLog, "Failed to update avatar_ref for {}: {}", agent_id, w.error().to_string());
          // The error is logged and not returned, since returning it would undo the avatars of all
          // other agents in the group.
          continue;
        }
        ++set;
      }
      return {};
    });
    if (g) out.avatars_provisioned += set;
    else base::log::warn(kLog, "Failed to update avatar_ref: {}", g.error().to_string());
  }

  // Default assignments, then seating while nobody holds a party slot.
  if (auto g = in_group(db, [&]() -> HvExpected<void> {
        // Runs after the roster group, so the agents named by the assignments are already in the
        // database.
        for (const DefaultAssignmentRow& a : r.default_assignments) {
          roster::RegistryDefaultAssignment row{.id = a.id,
                                                .scope = a.scope,
                                                .role = a.role,
                                                .agent_id = a.agent_id,
                                                .position = a.position,
                                                .format_id = a.format_id,
                                                .source = "cdn",
                                                .updated_at = a.updated_at};
          if (auto w = roster::upsert_default_assignment(db, row); !w) return w;
          ++out.default_assignments_synced;
        }
        auto seated = roster::has_any_party_slot_assignment(db);
        if (!seated) return std::unexpected(seated.error());
        // One occupied slot is enough to skip the seating, so an existing party is not rearranged.
        // The assignments written above are still committed.
        if (*seated) return {};
        for (const DefaultAssignmentRow& a : r.default_assignments) {
          // Only roster rows with the role "slot" and a position can seat an agent.
          if (a.scope != "roster" || a.role != "slot" || !a.position) continue;
          auto agent = roster::get_agent(db, a.agent_id);
          if (!agent) return std::unexpected(agent.error());
          // The agent is read afresh for each assignment, so a seat given earlier in this loop is
          // seen. If two rows name the same agent for positions 1 and 2, it takes 1 and the second
          // row is skipped.
          if (!*agent || (*agent)->party_slot) continue;
          if (auto s = roster::set_party_slot(db, a.agent_id, a.position); !s) return s;
        }
        return {};
      });
      !g)
    return std::unexpected(g.error());

  // Curated MCP servers and their environment variables. Their secrets are stored first, outside
  // the transaction (a store may wait for an unlock prompt, which must not hold the database's
  // write lock), and put back if the group fails. Secrets of pruned variables leave the credential
  // store only once the rows are gone for good, after the group commits.
  credentials::SecretWrites secrets(ctx.credentials);
  for (const McpEnvVarRow& v : r.mcp_env_vars) {
    harness::RegistryMcpEnvVar row{v.id, v.mcp_id, v.name, v.description, v.is_required, v.is_secret, v.default_value, v.ordering, v.created_at, v.updated_at};
    if (auto w = harness::store_mcp_env_var_secret(secrets, row); !w) return std::unexpected(w.error());
  }
  credentials::PendingRemovals removals;
  if (auto g = in_group(db, [&]() -> HvExpected<void> {
        // Filled as the rows are written, then used as the list of servers to keep when pruning.
        std::vector<std::string> mcp_ids;
        mcp_ids.reserve(r.mcps.size());
        for (const McpRow& m : r.mcps) {
          harness::RegistryMcp row{m.id,        m.name,          m.description,       m.icon_url,       m.repository_url, m.setup_url,
                                   m.category,  m.auth_type,     m.transport_type,    m.transport_url,  m.transport_command,
                                   m.transport_args, m.recommended, m.ordering,       m.created_at,     m.updated_at};
          // Servers are written before their variables, which refer to them by `mcp_id`.
          if (auto w = harness::upsert_mcp(db, row); !w) return w;
          mcp_ids.push_back(m.id);
        }
        if (prune)
          if (auto d = harness::delete_mcps_not_in(db, mcp_ids, removals); !d) return d;
        std::vector<int64_t> var_ids;
        var_ids.reserve(r.mcp_env_vars.size());
        for (const McpEnvVarRow& v : r.mcp_env_vars) {
          harness::RegistryMcpEnvVar row{v.id,        v.mcp_id,        v.name,     v.description, v.is_required,
                                         v.is_secret, v.default_value, v.ordering, v.created_at,  v.updated_at};
          // The upsert may queue a secret for removal as well, so it receives the same list as the
          // two pruning steps.
          if (auto w = harness::upsert_mcp_env_var(db, row, removals); !w) return w;
          var_ids.push_back(v.id);
        }
        if (prune)
          if (auto d = harness::delete_mcp_env_vars_not_in(db, var_ids, removals); !d) return d;
        return {};
      });
      !g)
    return std::unexpected(g.error());
  // Called only once the group has committed. Every earlier return leaves the new secrets
  // unconfirmed, so that the former ones can be put back.
  secrets.keep();
  removals.apply(ctx.credentials);

  // An answer without any readable row time keeps the caller's `since`, so an empty answer does
  // not lose the point reached before. If that was not set either, last_sync stays absent.
  out.last_sync = newest ? OptText(base::format_rfc3339(*newest, 0)) : ctx.since;
  return out;
}

}  // namespace kivo::db::sync
