#pragma once
// Turns a model identifier into a folder holding the model's files: a path to a model folder
// ("/…", "./…", "../…") or a repository identifier whose snapshot the Hugging Face hub client has
// already placed in `~/.cache/huggingface/hub`. Downloads nothing. Results are remembered per
// resolver, keyed by the lower-cased identifier; a resolver is used from one thread at a time.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace app::ambrel {

struct ResolvedModel {
  std::string canonicalId;  // the identifier as given, surrounding spaces and tabs removed
  std::filesystem::path modelPath;
  std::string source;  // "local" or "hf_cache"
  bool operator==(const ResolvedModel&) const = default;
};

struct ModelResolutionError {
  enum class Kind : uint8_t { notFound, missingConfig, emptyIdentifier };
  Kind kind = Kind::notFound;
  std::string text;  // the identifier, or the folder
  std::string description() const;
  bool operator==(const ModelResolutionError&) const = default;
};

class ModelResolver {
 public:
  // Rooted at the home's Hugging Face cache ($HOME/.cache/huggingface/hub).
  ModelResolver();
  explicit ModelResolver(std::filesystem::path hfCacheDir) : hfCacheDir_(std::move(hfCacheDir)) {}

  std::expected<ResolvedModel, ModelResolutionError> resolve(const std::string& identifier);
  const std::filesystem::path& hfCacheDir() const { return hfCacheDir_; }

 private:
  std::optional<ResolvedModel> tryLocalPath(const std::string& identifier) const;
  std::optional<ResolvedModel> tryHuggingFaceCache(const std::string& repoId, const std::string& requested) const;

  std::filesystem::path hfCacheDir_;
  std::map<std::string, ResolvedModel> resolvedCache_;
};

}  // namespace app::ambrel
