#pragma once
// Model identifiers to model folders: an existing folder path, or a hub repository id (the short
// name "moondream3" standing for "moondream/moondream3-preview") whose config.json is fetched into
// the hub cache. Results are cached per trimmed, lower-cased identifier.
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "ambrel/model/hub.hpp"
#include "ambrel/prompt/error.hpp"

namespace ambrel::model {

inline constexpr std::string_view kSourceLocal = "local";
inline constexpr std::string_view kSourceHfCache = "hf_cache";
inline constexpr std::string_view kSourceHub = "hub";

struct ResolvedModel {
  std::string canonical_id;
  std::filesystem::path model_path;
  std::string source;
  std::optional<std::string> hf_repo;
  std::map<std::string, std::string> metadata;
};

class ModelResolver {
 public:
  // HfApiInit when the hub client cannot be made.
  static error::Result<ModelResolver> create(HubOptions hub = {});

  error::Result<ResolvedModel> resolve(const std::string& id);
  void clear_cache() { cache_.clear(); }
  const HubClient& hub() const { return hub_; }

  error::Result<std::optional<ResolvedModel>> try_local_path(const std::string& trimmed);
  error::Result<ResolvedModel> resolve_huggingface(const std::string& trimmed);
  static error::Result<ResolvedModel> build_resolved_model(std::filesystem::path folder, std::string source,
                                                           std::optional<std::string> canonical_id,
                                                           std::optional<std::string> hf_repo);
  static error::Result<nlohmann::json> load_config(const std::filesystem::path& folder);
  static std::map<std::string, std::string> collect_metadata(const nlohmann::json& config);
  static std::optional<std::string> determine_canonical_id(const nlohmann::json& config, const std::filesystem::path& folder);
  static std::optional<std::string> infer_hf_repo(const nlohmann::json& config);

 private:
  explicit ModelResolver(HubClient hub) : hub_(std::move(hub)) {}
  HubClient hub_;
  std::unordered_map<std::string, ResolvedModel> cache_;
};

// Full Unicode lower-casing (ASCII texts without ICU), the key form of identifiers.
std::string lower_id(std::string_view id);

// The repository that "moondream3" (any ASCII case) stands for; other ids unchanged.
std::string hub_repo_for(const std::string& trimmed);

}  // namespace ambrel::model
