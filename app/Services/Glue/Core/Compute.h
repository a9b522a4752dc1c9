#pragma once
// Compute providers (cloud model providers and local engines), the access modes that reach each
// of them, and the compute targets the user configured.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

struct ComputeProvider {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string category;  // "local" or "cloud"
  std::optional<std::string> providerType;
  int64_t position = 0;
  std::optional<std::string> activeModeId;

  static base::json::ReadResult<ComputeProvider> read(const base::json::Node& n);
};

struct ComputeAccessMode {
  std::string id;
  std::string providerId;
  std::string name;
  std::optional<std::string> description;
  std::string apiFormat;
  // The core sends the list as JSON text; text that does not read as a list of names gives none,
  // the rest of the record still reads.
  std::optional<std::vector<std::string>> supported_formats;
  std::optional<std::string> defaultBaseUrl;
  std::optional<int64_t> defaultPort;
  std::string authType;
  std::optional<std::string> detectionStrategy;
  std::optional<std::string> setupGuideUrl;
  std::optional<std::string> credentialKeyPattern;
  std::optional<std::string> credentialPlaceholder;

  static base::json::ReadResult<ComputeAccessMode> read(const base::json::Node& n);
  // The formats written as a JSON array.
  std::optional<std::string> toJson() const;
};

struct ComputeTarget {
  std::string id;
  std::optional<std::string> accessModeId;
  std::string name;
  std::optional<std::string> baseUrl;
  std::optional<int64_t> port;
  std::string status;
  std::optional<std::string> trustTier;

  static base::json::ReadResult<ComputeTarget> read(const base::json::Node& n);
};

// The input of createComputeTarget; keys as the member names, absent members left out.
struct ComputeTargetConfig {
  std::optional<std::string> id;
  std::optional<std::string> access_mode_id;
  std::string name;
  std::optional<std::string> base_url;
  std::optional<int64_t> port;
  std::optional<std::string> auth_type;
  std::optional<std::string> credential_provider;
  std::optional<std::string> start_hook;
  std::optional<std::string> stop_hook;
  std::optional<std::string> health_check;
  std::optional<std::string> trust_tier;
  std::optional<std::string> status;
  std::optional<std::string> error_message;

  std::optional<std::string> toJson() const;
};

// Lines: "<C function> failed: <error>", "<name>: invalid UTF-8 response", "<name> decode failed: <why>".
std::vector<ComputeProvider> listComputeProviders(const std::optional<std::string>& category);
std::vector<ComputeAccessMode> listAccessModes(const std::string& providerId);
std::vector<ComputeTarget> listComputeTargets();
// Silent; false when the core refused (unknown provider or mode, a mode of another provider).
bool setActiveAccessMode(const std::string& providerId, const std::string& modeId);
// The new target's id. Lines: "createComputeTarget: failed to encode config" (no call), or
// "glue_create_compute_target failed: <error>".
std::optional<std::string> createComputeTarget(const ComputeTargetConfig& config);
bool deleteComputeTarget(const std::string& id);

}  // namespace kivo::GlueService
