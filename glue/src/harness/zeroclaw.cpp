// ZeroClaw's gateway for the Harness panel and the agent's Harness tab: pairing (the token goes
// to the credential store, never into an answer), whether the gateway takes the token Kivo holds,
// and the agent its turns go to (the person's choice in config.json, else the first agent of
// ZeroClaw's own configuration).
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "common/call.hpp"
#include "common/db.hpp"
#include "core/config/shared_config.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/harnesses.hpp"
#include "core/halvory/halvory.hpp"
#include "core/harness_manager/zeroclaw.hpp"

namespace {

using glue::call;
using glue::fail;
using nlohmann::ordered_json;
namespace zc = kivo::harness_manager::zeroclaw;

// Where the harness's gateway listens: the manager's word (ZeroClaw's configuration, the port the
// user typed), else the configuration with the harness's row.
kivo::HvExpected<zc::Gateway> gateway_of(kivo::halvory::Halvory& core, const std::string& id) {
  if (auto m = core.harness_manager())
    if (auto g = m->zeroclaw_gateway(id)) return *g;
  auto db = core.db_pool().get();
  if (!db) return std::unexpected(db.error());
  auto h = kivo::db::harness::get_harness(*db, id);
  if (!h) return std::unexpected(h.error());
  if (!*h) return kivo::hv_message("Harness not found: " + id);
  auto by_user = kivo::db::harness::transport_set_by_user(*db, id);
  if (!by_user) return std::unexpected(by_user.error());
  return zc::gateway_of((*h)->transport_config, *by_user);
}

ordered_json state(bool paired, std::optional<std::string> message) {
  return {{"paired", paired}, {"message", message ? ordered_json(*message) : ordered_json(nullptr)}};
}

// What the panel shows beside the pairing state: how to get a code from the running gateway, the
// code a gateway Kivo started printed (the gateway prints it only on its own output) while it is
// still the gateway's code (a code pairs one client, and a new one replaces it), and the settings
// Kivo writes that the environment beats.
// The settings of ZeroClaw's configuration the environment overrides in a way ZeroClaw refuses, and
// the settings Kivo writes that the environment beats.
ordered_json override_notes() {
  ordered_json notes = ordered_json::array();
  for (auto& line : zc::gateway_settings(zc::config_path()).problems) notes.push_back(std::move(line));
  for (auto& line : zc::overridden_written_settings()) notes.push_back(std::move(line));
  return notes;
}

ordered_json with_codes(ordered_json out, kivo::halvory::Halvory& core, const std::string& id, const zc::Gateway& g) {
  const auto command = zc::paircode_command(g);
  out["paircode_command"] = command ? ordered_json(*command) : ordered_json(nullptr);
  out["paircode_hint"] = zc::new_code_hint(g);
  out["port"] = g.port;
  out["printed_code"] = nullptr;
  if (auto m = core.harness_manager())
    if (auto launched = m->zeroclaw_launch_output(id))
      if (auto code = zc::code_to_offer(g, launched->pairing_code)) out["printed_code"] = *code;
  out["override_notes"] = override_notes();
  return out;
}

}  // namespace

extern "C" {

char* glue_zeroclaw_override_notes(void) {
  return call("glue_zeroclaw_override_notes", (char*)nullptr, [&]() -> char* { return glue::json_text(override_notes()); });
}


char* glue_zeroclaw_pair(const char* harness_id, const char* code) {
  return call("glue_zeroclaw_pair", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto c = glue::required_text(code, "code");
    if (!c) return fail((char*)nullptr, c.error());
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, std::string(glue::kNoDb) + core.error().to_string());
    if (!(*core)->credentials()) return glue::json_text(state(false, std::string("Pairing failed: no credential store to keep the token in.")));
    auto g = gateway_of(**core, std::string(*id));
    if (!g) return glue::json_text(state(false, "Pairing failed: " + g.error().to_string()));
    auto done = zc::pair(*g, std::string(*c), *(*core)->credentials(), kivo::db::harness::gateway_token_key(std::string(*id)));
    if (!done) return glue::json_text(state(false, done.error()));
    return glue::json_text(state(true, std::string("Paired")));
  });
}

char* glue_zeroclaw_pairing_state(const char* harness_id) {
  return call("glue_zeroclaw_pairing_state", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, std::string(glue::kNoDb) + core.error().to_string());
    auto g = gateway_of(**core, std::string(*id));
    if (!g) return glue::json_text(state(false, g.error().to_string()));
    auto answer = [&](bool paired, std::optional<std::string> message) {
      return glue::json_text(with_codes(state(paired, std::move(message)), **core, std::string(*id), *g));
    };
    std::optional<std::string> token;
    if ((*core)->credentials()) {
      auto held = (*core)->credentials()->get(kivo::db::harness::gateway_token_key(std::string(*id)));
      if (!held) return answer(false, "The credential store could not be read: " + held.error().to_string());
      token = std::move(*held);
    }
    if (!token) {
      // A gateway that asks for no pairing is used without a token.
      if (auto h = zc::health(*g); h && !h->require_pairing)
        return answer(true, std::string("Pairing is off for this gateway ([gateway] require_pairing = false): Kivo needs no token"));
      return answer(false, std::nullopt);
    }
    if (!zc::gateway_answers(*g))
      return answer(false, fmt::format("A token is kept; the gateway at {} does not answer to check it.", g->endpoint()));
    if (auto why = zc::token_refusal(*g, *token)) return answer(false, *why + " Pair again.");
    return answer(true, std::string("Paired"));
  });
}

char* glue_zeroclaw_agents(const char* harness_id) {
  return call("glue_zeroclaw_agents", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail((char*)nullptr, id.error());
    auto core = glue::core();
    if (!core) return fail((char*)nullptr, std::string(glue::kNoDb) + core.error().to_string());
    const auto config = (*core)->config();
    ordered_json chosen = nullptr;
    if (auto it = config.harness_agents.find(std::string(*id)); it != config.harness_agents.end()) chosen = it->second;
    const auto path = zc::config_path();
    return glue::json_text(ordered_json{{"chosen", chosen}, {"configured", zc::agent_aliases(path)}, {"config_path", path.string()}});
  });
}

HvResult glue_set_harness_agent(const char* harness_id, const char* alias) {
  return call("glue_set_harness_agent", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return fail(HvResult{HV_INVALID_ARGUMENT}, "glue_set_harness_agent: " + id.error());
    const auto text = glue::optional_text(alias);
    if (alias && !text) return fail(HvResult{HV_INVALID_ARGUMENT}, std::string("glue_set_harness_agent: Invalid UTF-8 alias"));
    auto core = glue::core();
    if (!core) return glue::fail_with(core.error(), glue::kNoDb);
    std::string chosen;
    if (text) chosen = std::string(*text);
    while (!chosen.empty() && std::isspace(static_cast<unsigned char>(chosen.back()))) chosen.pop_back();
    while (!chosen.empty() && std::isspace(static_cast<unsigned char>(chosen.front()))) chosen.erase(0, 1);
    auto done = (*core)->shared_config()->update((*core)->data_dir(), [&](kivo::config::KivoConfig& c) -> kivo::HvExpected<void> {
      if (chosen.empty()) c.harness_agents.erase(std::string(*id));
      else c.harness_agents[std::string(*id)] = chosen;
      return {};
    });
    if (!done) return glue::fail_with(done.error(), "glue_set_harness_agent failed: ");
    return HV_SUCCESS;
  });
}

}  // extern "C"
