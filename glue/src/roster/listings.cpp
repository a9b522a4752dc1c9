// Listings of the roster: models of the registry, skills of the data root, the MCP server library
// and the providers that take an API key.
#include <nlohmann/json.hpp>

#include "core/agents/skills.hpp"
#include "core/db/harness/mcp_catalogue.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"
#include "roster/access.hpp"

namespace {

using glue::call;
using glue::fail;
using kivo::db::KivoDb;
namespace store = kivo::db::roster;


}  // namespace

extern "C" {

// The JSON is built by hand because just two fields of each row are given out. It therefore
// bypasses read_json, and the two error checks below have to keep the same order and wording as
// there.
char* glue_get_api_key_providers(void) {
  return call("glue_get_api_key_providers", (char*)nullptr, []() -> char* {
    auto rows = glue::roster::with_db([](KivoDb& db) { return store::get_api_key_providers(db); });
    // The outer result says whether a connection was had, the inner one whether the query ran; the
    // inner may only be looked at once the outer has passed.
    if (!rows) return fail((char*)nullptr, std::string(glue::roster::kNoDb) + rows.error().to_string());
    if (!*rows) return fail((char*)nullptr, "Query error: " + rows->error().to_string());
    // Starting from an explicit array makes zero rows come out as [] and not null. The ordered
    // type keeps "provider" ahead of "api_format" in the text.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& p : **rows) out.push_back({{"provider", p.provider}, {"api_format", p.api_format}});
    return glue::json_text(out);
  });
}

char* glue_get_all_models(void) {
  return call("glue_get_all_models", (char*)nullptr,
              [] { return glue::roster::read_json("Query error: ", [](KivoDb& db) { return store::get_all_models(db); }); });
}

// A model the store does not find is NULL with the last error left alone, as for the other reads
// of one record through read_json.
char* glue_get_model(const char* model_id) {
  return call("glue_get_model", (char*)nullptr,
              [&] { return glue::roster::read_by(model_id, "model_id", [](KivoDb& db, const std::string& id) { return store::get_model(db, id); }); });
}

char* glue_get_models_by_provider(const char* provider) {
  return call("glue_get_models_by_provider", (char*)nullptr, [&] {
    return glue::roster::read_by(provider, "provider", [](KivoDb& db, const std::string& p) { return store::get_models_by_provider(db, p); });
  });
}

char* glue_get_models_by_family(const char* family) {
  return call("glue_get_models_by_family", (char*)nullptr, [&] {
    return glue::roster::read_by(family, "family", [](KivoDb& db, const std::string& f) { return store::get_models_by_family(db, f); });
  });
}

// The skills come from a scan of the core's data directory made on each call, with no result kept
// here and no database connection taken. Without a core there is no directory to scan, so that is
// the one failure this body reports.
char* glue_get_all_skills(void) {
  return call("glue_get_all_skills", (char*)nullptr, []() -> char* {
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, "Halvory not initialized: " + core.error().to_string());
    return glue::c_string(kivo::skills::to_json(kivo::skills::scan_skills((*core)->data_dir())));
  });
}

char* glue_get_all_mcp_servers(void) {
  // The query lives in the harness part of the store, yet it runs through the same read_json and
  // so fails with the same texts as the roster's reads.
  return call("glue_get_all_mcp_servers", (char*)nullptr, [] {
    return glue::roster::read_json("Query error: ", [](KivoDb& db) { return kivo::db::harness::get_all_mcp_servers(db); });
  });
}

}  // extern "C"
