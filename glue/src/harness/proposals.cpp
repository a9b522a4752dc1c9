// What the registry offered for harnesses already on this machine, waiting for the user: listed
// against the live values, accepted (then the harness is reloaded and, when its connection
// changed, reconnected) or dismissed, one field or all of a harness.
#include <fmt/core.h>

#include <algorithm>
#include <shared_mutex>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "common/call.hpp"
#include "common/db.hpp"
#include "core/db/sync/harness_proposals.hpp"
#include "core/halvory/halvory.hpp"
#include "core/harness_manager/manager.hpp"
#include "integrations/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
using nlohmann::ordered_json;
namespace proposals = kivo::db::sync;

constexpr std::string_view kLog = "glue::harness";

// The fields whose change alters how or where the harness is reached.
bool moves_connection(const std::string& field) {
  return field == "transport" || field == "host" || field == "port" || field == "protocol" || field == "detection_strategy";
}

// Runs work(KivoDb&, CredentialStore&); the outer error (no core, no connection, no credential
// store) is to be reported after kNoDb.
template <class Work>
auto with_store(Work&& work) -> kivo::HvExpected<std::invoke_result_t<Work, KivoDb&, kivo::credentials::CredentialStore&>> {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  if (!(*core)->credentials()) return std::unexpected(kivo::HvError::message("Credential store is not available"));
  auto db = (*core)->db_pool().get();
  if (!db) return std::unexpected(db.error());
  return std::forward<Work>(work)(*db, *(*core)->credentials());
}

// The pending fields of one harness, after stale ones are dropped.
kivo::HvExpected<std::vector<std::string>> pending_fields(KivoDb& db, kivo::credentials::CredentialStore& credentials,
                                                          const std::string& harness_id) {
  auto reviews = proposals::review_harness_proposals(db, credentials);
  if (!reviews) return std::unexpected(reviews.error());
  std::vector<std::string> fields;
  for (const auto& r : *reviews)
    if (r.harness_id == harness_id)
      for (const auto& c : r.changes) fields.push_back(c.field);
  if (fields.empty()) return kivo::hv_message("No pending proposal for harness: " + harness_id);
  return fields;
}

// The manager takes the accepted values: a connection they move is closed and opened again at
// its new place. A failed connect leaves the accepted values stored and shows in the status.
void reconnect(const std::string& harness_id, bool connection_moved) {
  auto core = glue::core();
  if (!core || !(*core)->harness_manager()) return;
  auto m = (*core)->harness_manager();
  if (connection_moved) (void)m->disconnect(harness_id);
  if (auto r = m->reload(); !r) {
    base::log::warn(kLog, "harness reload after an accepted proposal failed: {}", r.error().to_string());
    return;
  }
  if (!connection_moved) return;
  auto c = m->get_connection(harness_id);
  if (!c) return;
  // Only a row the user stands behind is opened, as at start-up.
  if (!kivo::harness_manager::opens_without_asking(*c)) return;
  auto done = glue::on_core_thread("glue_accept_harness_proposal", [m, id = harness_id] { return m->open_connection(id); });
  if (!done)
    base::log::warn(kLog, "harness {} did not connect after an accepted proposal: {}", harness_id, done.error().to_string());
}

// harness_id and fields_json (NULL: every pending field) in this family's wording.
struct Args {
  std::string id;
  std::optional<std::vector<std::string>> fields;
  // The fields as a review showed them, when the caller named them so.
  std::optional<std::vector<proposals::ShownProposalField>> shown;
};

// [{"field": name, "seen": the review's "seen"}, ...]; none when the text is not of that form.
std::optional<std::vector<proposals::ShownProposalField>> read_shown(const char* fields_json) {
  const auto j = nlohmann::json::parse(fields_json, nullptr, false);
  if (!j.is_array() || j.empty() || !j.front().is_object()) return std::nullopt;
  std::vector<proposals::ShownProposalField> out;
  for (const auto& item : j) {
    if (!item.is_object() || item.size() != 2 || !item.contains("field") || !item.contains("seen") || !item["field"].is_string() ||
        !item["seen"].is_string())
      return std::nullopt;
    out.push_back({item["field"].get<std::string>(), item["seen"].get<std::string>()});
  }
  return out;
}

std::expected<Args, std::string> read_args(std::string_view function, const char* harness_id, const char* fields_json, bool shown_allowed = false) {
  if (!harness_id || !glue::valid_text(harness_id) || !*harness_id) return std::unexpected(fmt::format("{}: harness_id is null or invalid", function));
  Args a{.id = harness_id, .fields = std::nullopt, .shown = std::nullopt};
  if (!fields_json) return a;
  if (!glue::valid_text(fields_json)) return std::unexpected(fmt::format("{}: fields_json is invalid UTF-8", function));
  if (shown_allowed)
    if (auto shown = read_shown(fields_json)) {
      a.fields = std::vector<std::string>();
      for (const auto& f : *shown) a.fields->push_back(f.field);
      a.shown = std::move(*shown);
      return a;
    }
  auto fields = glue::integrations::read_text_array(fields_json);
  if (!fields) return std::unexpected(fmt::format("{}: Invalid fields_json: {}", function, fields.error()));
  if (fields->empty()) return std::unexpected(fmt::format("{}: Invalid fields_json: no field named", function));
  a.fields = std::move(*fields);
  return a;
}

}  // namespace

extern "C" {

char* glue_get_harness_proposals(void) {
  return call("glue_get_harness_proposals", (char*)nullptr, []() -> char* {
    auto read = with_store([](KivoDb& db, kivo::credentials::CredentialStore& c) { return proposals::review_harness_proposals(db, c); });
    if (!read) return fail((char*)nullptr, std::string(glue::kNoDb) + read.error().to_string());
    if (!*read) return fail((char*)nullptr, "Harness proposals error: " + read->error().to_string());
    ordered_json out = ordered_json::array();
    for (const auto& r : **read) {
      ordered_json changes = ordered_json::array();
      for (const auto& c : r.changes)
        changes.push_back({{"field", c.field},
                           {"old_value", c.old_value ? ordered_json(*c.old_value) : ordered_json(nullptr)},
                           {"new_value", c.new_value ? ordered_json(*c.new_value) : ordered_json(nullptr)},
                           {"masked", c.masked},
                           {"seen", c.seen}});
      out.push_back({{"harness_id", r.harness_id}, {"name", r.name}, {"changes", std::move(changes)}});
    }
    return glue::json_text(out);
  });
}

HvResult glue_accept_harness_proposal(const char* harness_id, const char* fields_json) {
  return call("glue_accept_harness_proposal", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kName = "glue_accept_harness_proposal";
    auto args = read_args(kName, harness_id, fields_json, true);
    if (!args) return fail(HvResult{HV_INVALID_ARGUMENT}, args.error());
    std::vector<std::string> accepted;
    auto done = with_store([&](KivoDb& db, kivo::credentials::CredentialStore& c) -> kivo::HvExpected<void> {
      if (args->shown) {
        accepted = *args->fields;
        return proposals::accept_harness_proposal_as_shown(db, c, args->id, *args->shown);
      }
      if (args->fields) {
        accepted = *args->fields;
      } else {
        auto all = pending_fields(db, c, args->id);
        if (!all) return std::unexpected(all.error());
        accepted = std::move(*all);
      }
      return proposals::accept_harness_proposal_fields(db, c, args->id, accepted);
    });
    if (!done) return glue::fail_with(done.error(), glue::kNoDb);
    if (!*done) return glue::fail_with(done->error(), fmt::format("{} failed: ", kName));
    reconnect(args->id, std::any_of(accepted.begin(), accepted.end(), moves_connection));
    return HV_SUCCESS;
  });
}

HvResult glue_dismiss_harness_proposal(const char* harness_id, const char* fields_json) {
  return call("glue_dismiss_harness_proposal", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    constexpr std::string_view kName = "glue_dismiss_harness_proposal";
    auto args = read_args(kName, harness_id, fields_json);
    if (!args) return fail(HvResult{HV_INVALID_ARGUMENT}, args.error());
    auto done = with_store([&](KivoDb& db, kivo::credentials::CredentialStore& c) -> kivo::HvExpected<void> {
      if (args->fields) return proposals::dismiss_harness_proposal_fields(db, c, args->id, *args->fields);
      return proposals::clear_harness_proposal(db, c, args->id);
    });
    if (!done) return glue::fail_with(done.error(), glue::kNoDb);
    if (!*done) return glue::fail_with(done->error(), fmt::format("{} failed: ", kName));
    return HV_SUCCESS;
  });
}

}  // extern "C"
