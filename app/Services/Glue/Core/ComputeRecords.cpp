// The compute records only, apart from the calls, so code that decodes them needs no core.
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/Compute.h"

namespace kivo::GlueService {

// Keys and members pair up by position, so a new field must go into the same place in both lists.
// The numbers index the keys whose members are not optional: 0, 1, 4 and 6 are id, name, category
// and position. Inserting a key before one of these shifts its number.
base::json::ReadResult<ComputeProvider> ComputeProvider::read(const base::json::Node& n) {
  ComputeProvider r;
  auto done = readObject(n, "ComputeProvider",
                         {"id", "name", "icon", "description", "category", "provider_type", "position", "active_mode_id"},
                         {0, 1, 4, 6}, r.id, r.name, r.icon, r.description, r.category, r.providerType, r.position, r.activeModeId);
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<ComputeAccessMode> ComputeAccessMode::read(const base::json::Node& n) {
  ComputeAccessMode r;
  // Holds the raw text of supported_formats, since that value is a JSON string with more JSON
  // inside and needs a second parse below.
  std::optional<std::string> formats;
  auto done = readObject(n, "ComputeAccessMode",
                         {"id", "provider_id", "name", "description", "api_format", "supported_formats", "default_base_url",
                          "default_port", "auth_type", "detection_strategy", "setup_guide_url", "credential_key_pattern",
                          "credential_placeholder"},
                         {0, 1, 2, 4, 8}, r.id, r.providerId, r.name, r.description, r.apiFormat, formats, r.defaultBaseUrl,
                         r.defaultPort, r.authType, r.detectionStrategy, r.setupGuideUrl, r.credentialKeyPattern,
                         r.credentialPlaceholder);
  if (!done) return std::unexpected(done.error());
  if (formats) {
    // With exceptions turned off, bad text gives a discarded value, which is not an array and so
    // fails the next test.
    const auto list = nlohmann::json::parse(*formats, nullptr, false);
    // Each element is tested first because converting a number to std::string would throw. The
    // text ["a","b"] gives two names, ["a",1] leaves the member absent, and [] gives a present but
    // empty list.
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const auto& f) { return f.is_string(); })) {
      r.supported_formats = list.get<std::vector<std::string>>();
    }
  }
  return r;
}

// supported_formats comes out here as an array, whereas read takes it as text, so the two forms of
// the record differ in that key.
std::optional<std::string> ComputeAccessMode::toJson() const {
  // Written directly: the format list goes in as an array.
  nlohmann::ordered_json o;
  // Picks the branch at compile time: a type with has_value is treated as optional and its key is
  // skipped when absent, while a plain text is written even when empty.
  auto put = [&o](const char* key, const auto& value) {
    if constexpr (requires { value.has_value(); }) {
      if (value) o[key] = *value;
    } else {
      o[key] = value;
    }
  };
  put("id", id), put("provider_id", providerId), put("name", name), put("description", description);
  put("api_format", apiFormat), put("supported_formats", supported_formats), put("default_base_url", defaultBaseUrl);
  put("default_port", defaultPort), put("auth_type", authType), put("detection_strategy", detectionStrategy);
  put("setup_guide_url", setupGuideUrl), put("credential_key_pattern", credentialKeyPattern);
  put("credential_placeholder", credentialPlaceholder);
  try {
    return o.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

// The required positions 0, 2 and 5 are id, name and status.
base::json::ReadResult<ComputeTarget> ComputeTarget::read(const base::json::Node& n) {
  ComputeTarget r;
  auto done = readObject(n, "ComputeTarget", {"id", "access_mode_id", "name", "base_url", "port", "status", "trust_tier"},
                         {0, 2, 5}, r.id, r.accessModeId, r.name, r.baseUrl, r.port, r.status, r.trustTier);
  if (!done) return std::unexpected(done.error());
  return r;
}

// Only name is a plain member, so it is the one key present in every configuration; the others
// depend on whether the caller set them.
std::optional<std::string> ComputeTargetConfig::toJson() const {
  JsonObjectWriter w;
  w.add("id", id).add("access_mode_id", access_mode_id).add("name", name).add("base_url", base_url).add("port", port);
  w.add("auth_type", auth_type).add("credential_provider", credential_provider).add("start_hook", start_hook);
  w.add("stop_hook", stop_hook).add("health_check", health_check).add("trust_tier", trust_tier).add("status", status);
  w.add("error_message", error_message);
  return w.finish();
}

}  // namespace kivo::GlueService
