/*
 * Turns an agent's stored settings and a seat's overrides into the ModelId that inference is
 * called with: wire format, model name, endpoint and auth provider. resolve_model picks one of two
 * routes: a backend model name used as it stands through by_name, or a catalog lookup that can
 * also supply the API name and the request config. A local provider ends early on either route and
 * needs no access mode. model_vision_capability stands apart and reads the model's capability
 * JSON, answering with an empty value when nothing there decides.
 */
#include "core/party/model.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "core/db/roster/catalogue.hpp"
#include "core/db/roster/compute.hpp"

namespace kivo::party {

using inference::ApiFormat;
using inference::ModelId;
using nlohmann::ordered_json;

namespace {

bool blank(std::string_view s) { return base::trim_unicode(s).empty(); }
bool present(const std::optional<std::string>& s) { return s && !blank(*s); }

bool is_local(std::string_view provider) { return base::ascii_lower(base::trim_unicode(provider)) == "ambrel"; }

// Where the seat's requests go: the agent's own endpoint, else where its access mode is reached
// (the user's target of that mode, else the mode's default base address); none leaves the
// provider's configured base.
HvExpected<std::optional<std::string>> endpoint_for(db::KivoDb& db, const db::Agent& agent, const db::ComputeAccessMode& mode) {
  // A blank endpoint on the agent counts as none, so spaces in the field do not hide the access
  // mode's address.
  if (present(agent.backend_endpoint)) return agent.backend_endpoint;
  return db::roster::access_mode_base_url(db, mode);
}

HvExpected<ModelId> via_mode(db::KivoDb& db, const std::string& provider, const std::string& model, const db::Agent& agent,
                             const std::optional<std::string>& request_config) {
  auto mode = db::roster::get_active_access_mode(db, provider);
  if (!mode) return std::unexpected(mode.error());
  if (!*mode) {
    return hv_fail(HvError::invalid_argument(fmt::format("No active access mode configured for provider '{}'", provider)));
  }
  auto endpoint = endpoint_for(db, agent, **mode);
  if (!endpoint) return std::unexpected(endpoint.error());
  return model_id_from_compute_mode(model, **mode, *endpoint, request_config);
}

HvExpected<ModelId> by_name(db::KivoDb& db, const std::string& provider, bool local, const std::string& model, const db::Agent& agent) {
  // A backend name taken directly has no catalog entry behind it, so it carries no request config.
  if (local) return model_id_for_local_provider(provider, model);
  return via_mode(db, provider, model, agent, std::nullopt);
}

}  // namespace

ModelId model_id_for_local_provider(std::string_view provider, std::string_view model) {
  ModelId m;
  m.api_format = ApiFormat::Responses;
  m.name = std::string(model);
  // Trimmed and lowercased in the same way as is_local compares it, so " Ambrel " is stored as
  // "ambrel".
  m.auth_provider = base::ascii_lower(base::trim_unicode(provider));
  return m;
}

ModelId model_id_from_compute_mode(std::string_view model, const db::ComputeAccessMode& mode, const std::optional<std::string>& endpoint,
                                   const std::optional<std::string>& request_config) {
  std::string f = base::ascii_lower(base::trim_unicode(mode.api_format));
  // Spaces and hyphens become underscores, so "Generate-Content" matches generate_content;
  // "generateContent" has no separator and lowercases to the second spelling accepted below. An
  // unknown format ends as ChatCompletions.
  for (char& c : f)
    if (c == ' ' || c == '-') c = '_';
  ModelId m;
  if (f == "responses") m.api_format = ApiFormat::Responses;
  else if (f == "messages") m.api_format = ApiFormat::Messages;
  else if (f == "generate_content" || f == "generatecontent") m.api_format = ApiFormat::GenerateContent;
  else m.api_format = ApiFormat::ChatCompletions;
  m.name = std::string(model);
  if (present(endpoint)) m.endpoint = *endpoint;
  m.auth_provider = mode.id;
  if (request_config) m.request_config = inference::JsonValue{*request_config};
  return m;
}

HvExpected<ModelId> resolve_model(db::KivoDb& db, const db::Agent& agent, const ParticipantOverrides& o) {
  const std::string provider = o.provider_id ? *o.provider_id : agent.provider_id;
  if (blank(provider)) return hv_fail(HvError::invalid_argument(fmt::format("Agent {} has no provider configured", agent.id)));
  // An override replaces the agent's key even when it is blank; a blank key then counts as not
  // present below.
  const std::optional<std::string> key = o.model_id ? o.model_id : agent.model_id;
  const bool key_present = present(key);
  const bool local = is_local(provider);

  // The seat's backend model comes before everything else, an overridden key included, and skips
  // the catalog.
  if (present(o.backend_model)) return by_name(db, provider, local, *o.backend_model, agent);
  // A backend name equal to the key says nothing new and goes on to the catalog. A different one
  // is used directly unless the catalog links it to that same key: with key K, a name linked to K
  // goes on, while a name linked to another model or to none goes to by_name.
  if (present(agent.backend_model) && (!key_present || *agent.backend_model != *key)) {
    if (!key_present) return by_name(db, provider, local, *agent.backend_model, agent);
    // The API id of the linked version names the same model: the catalog's entry still applies.
    auto linked = db::roster::find_catalog_model(db, provider, agent.backend_model);
    if (!linked) return std::unexpected(linked.error());
    if (*linked != key) return by_name(db, provider, local, *agent.backend_model, agent);
  }
  auto resolved = db::roster::resolve_model_identifier(db, provider, agent.backend_model, key);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) {
    return hv_fail(HvError::invalid_argument(fmt::format("Agent {} has no model configured (backend_model/model_id)", agent.id)));
  }
  // Local models stop here: they need neither a key nor an access mode nor a catalog entry.
  if (local) return model_id_for_local_provider(provider, **resolved);
  if (!key_present) {
    return hv_fail(HvError::invalid_argument(fmt::format("Agent {} has no model_id for provider '{}' catalog lookup", agent.id, provider)));
  }
  auto mode = db::roster::get_active_access_mode(db, provider);
  if (!mode) return std::unexpected(mode.error());
  if (!*mode) {
    return hv_fail(HvError::invalid_argument(fmt::format("No active access mode configured for provider '{}'", provider)));
  }
  auto entry = db::roster::get_model_catalog_entry(db, *key, provider);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) {
    return hv_fail(HvError::invalid_argument(
        fmt::format("No model_catalog entry found for model_version '{}' and provider '{}'", *key, provider)));
  }
  const std::string name = blank((*entry)->api_model_id) ? **resolved : (*entry)->api_model_id;
  auto endpoint = endpoint_for(db, agent, **mode);
  if (!endpoint) return std::unexpected(endpoint.error());
  return model_id_from_compute_mode(name, **mode, *endpoint, (*entry)->request_config);
}

bool array_supports_image(const ordered_json& array) {
  if (!array.is_array()) return false;
  for (const auto& e : array) {
    if (!e.is_string()) continue;
    const std::string v = base::ascii_lower(base::trim_unicode(e.get_ref<const std::string&>()));
    if (v == "vision" || v == "image") return true;
  }
  return false;
}

HvExpected<std::optional<bool>> model_vision_capability(db::KivoDb& db, const db::Agent& agent, const ParticipantOverrides& o) {
  const std::optional<std::string> key = o.model_id ? o.model_id : agent.model_id;
  // An empty result means unknown, which callers can tell apart from a stored false.
  if (!key) return std::optional<bool>();
  auto model = db::roster::get_model(db, *key);
  if (!model) return std::unexpected(model.error());
  if (!*model || !(*model)->capabilities) return std::optional<bool>();
  auto doc = base::json::parse(*(*model)->capabilities);
  // Capabilities that do not parse, have trailing text or are not an object count as unknown, not
  // as an error.
  if (!doc || doc->trailing || doc->root.kind != base::json::Kind::Object) return std::optional<bool>();
  const ordered_json caps = base::json::to_value(doc->root);
  for (const char* k : {"vision", "supports_vision", "image_input"}) {
    auto it = caps.find(k);
    // The first boolean found decides, in the order listed; a flag of another type is ignored.
    // With vision false and modalities naming image, the answer is false, as the lists are read
    // only when no flag decides.
    if (it != caps.end() && it->is_boolean()) return std::optional<bool>(it->get<bool>());
  }
  for (const char* k : {"input_modalities", "modalities"}) {
    auto it = caps.find(k);
    // A present list gives a definite answer: an empty array means false, not unknown.
    if (it != caps.end() && it->is_array()) return std::optional<bool>(array_supports_image(*it));
  }
  return std::optional<bool>();
}

}  // namespace kivo::party
