// Compute providers, their access modes and the user's compute targets.
#include <algorithm>
#include <tuple>

#include "core/db/input_records.hpp"
#include "core/db/roster/compute.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
namespace store = kivo::db::roster;

// A text in the wording of these calls: "<name> is null", "Invalid UTF-8 in <name>".
std::expected<std::string, std::string> text_in(const char* arg, std::string_view name) {
  if (!arg) return std::unexpected(std::string(name) + " is null");
  auto text = glue::optional_text(arg);
  if (!text) return std::unexpected("Invalid UTF-8 in " + std::string(name));
  return std::string(*text);
}

// Trimmed, and absent when blank.
void tidy(std::optional<std::string>& text) {
  if (!text) return;
  text = glue::roster::trimmed(*text);
  if (text->empty()) text.reset();
}

}  // namespace

extern "C" {

char* glue_list_compute_providers(const char* category) {
  return call("glue_list_compute_providers", (char*)nullptr, [&]() -> char* {
    std::optional<std::string> wanted;
    if (category) {
      auto text = text_in(category, "category");
      if (!text) return fail((char*)nullptr, text.error());
      wanted = *text;
      tidy(wanted);
    }
    return glue::roster::read_json("List compute providers error: ", [&](KivoDb& db) {
      auto rows = store::list_compute_providers(db, wanted);
      // One order whatever the category: position, then name.
      if (rows)
        std::stable_sort(rows->begin(), rows->end(),
                         [](const auto& a, const auto& b) { return std::tie(a.position, a.name) < std::tie(b.position, b.name); });
      return rows;
    });
  });
}

char* glue_list_access_modes(const char* provider_id) {
  return call("glue_list_access_modes", (char*)nullptr, [&]() -> char* {
    auto id = text_in(provider_id, "provider_id");
    if (!id) return fail((char*)nullptr, id.error());
    return glue::roster::read_json("List access modes error: ", [&](KivoDb& db) { return store::list_access_modes(db, *id); });
  });
}

char* glue_list_compute_targets(void) {
  return call("glue_list_compute_targets", (char*)nullptr,
              [] { return glue::roster::read_json("List compute targets error: ", [](KivoDb& db) { return store::list_compute_targets(db); }); });
}

bool glue_set_active_access_mode(const char* provider_id, const char* mode_id) {
  return call("glue_set_active_access_mode", false, [&]() -> bool {
    auto args = glue::roster::required_texts({{provider_id, "provider_id"}, {mode_id, "mode_id"}});
    if (!args) return fail(false, args.error());
    const std::string& p = (*args)[0];
    const std::string& m = (*args)[1];
    return glue::roster::write_ran("Set active access mode error: ", [&](KivoDb& db) -> kivo::HvExpected<void> {
      // A provider's active mode is one of its own.
      auto found = store::get_access_mode(db, m);
      if (!found) return std::unexpected(found.error());
      if (!*found) return kivo::hv_fail(kivo::HvError::invalid_argument("Access mode not found: " + m));
      if ((*found)->provider_id != p)
        return kivo::hv_fail(kivo::HvError::invalid_argument("Access mode " + m + " belongs to provider " + (*found)->provider_id));
      return store::set_active_access_mode(db, p, m);
    });
  });
}

char* glue_create_compute_target(const char* config_json) {
  return call("glue_create_compute_target", (char*)nullptr, [&]() -> char* {
    auto text = text_in(config_json, "config_json");
    if (!text) return fail((char*)nullptr, text.error());
    // Keys the record does not have (such as "api_format") are ignored.
    auto config = kivo::db::parse_compute_target_config(*text);
    if (!config) return fail((char*)nullptr, "Invalid config JSON: " + config.error().to_string());
    for (auto* t : {&config->id, &config->access_mode_id, &config->base_url, &config->auth_type, &config->credential_provider,
                    &config->start_hook, &config->stop_hook, &config->health_check, &config->trust_tier, &config->status,
                    &config->error_message})
      tidy(*t);
    // A request is sent to the target's address: a malformed one is refused before it is stored.
    if (config->base_url)
      if (auto checked = store::check_endpoint_url(store::with_port(*config->base_url, config->port)); !checked)
        return fail((char*)nullptr, "Create compute target error: " + checked.error().to_string());
    auto made = glue::roster::with_db([&](KivoDb& db) { return store::create_compute_target(db, *config); });
    if (!made) return fail((char*)nullptr, std::string(glue::roster::kNoDb) + made.error().to_string());
    // A failed insert comes back from the store already under this prefix; the store's other
    // refusals (a blank name, an address) do not, and get it here once.
    if (!*made) {
      constexpr std::string_view kPrefix = "Create compute target error: ";
      std::string why = made->error().to_string();
      return fail((char*)nullptr, why.starts_with(kPrefix) ? why : std::string(kPrefix) + why);
    }
    return glue::c_string((*made)->id);
  });
}

bool glue_delete_compute_target(const char* id) {
  return call("glue_delete_compute_target", false, [&]() -> bool {
    auto target = text_in(id, "id");
    if (!target) return fail(false, target.error());
    return glue::roster::write_ran("Delete compute target error: ",
                                   [&](KivoDb& db) { return store::delete_compute_target(db, *target); });
  });
}

}  // extern "C"
