#pragma once
// A small client of a Hugging Face style model hub: files of a repository at a revision, fetched
// once into a local cache laid out as `<cache>/models--<org>--<name>/snapshots/<revision>/<file>`
// and answered from there afterwards without network access. The endpoint, cache folder, revision
// and token are settings. Repository ids, revisions and file names are checked before they become
// cache paths or URLs; files come only over https (plain http only to a loopback host, for tests).
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base::http {
class Client;
}

namespace ambrel::model {

struct HubOptions {
  std::string endpoint = "https://huggingface.co";
  // Empty: $HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub.
  std::filesystem::path cache_dir;
  std::string revision = "main";
  std::optional<std::string> token;  // sent as a bearer token, never logged
  std::chrono::milliseconds timeout{600'000};
};

// "org/name" or "name": letters, digits, '-', '_' and '.', each part starting with a letter or
// digit, at most 96 characters each, no "..".
bool valid_repo_id(std::string_view id);
bool valid_revision(std::string_view revision);

class HubClient {
 public:
  // Fails with a text when no cache folder can be named or the endpoint is not allowed.
  static std::expected<HubClient, std::string> create(HubOptions options = {});

  // The local path of `file` of `repo` (downloaded first when missing). "." names the revision's
  // snapshot folder itself.
  std::expected<std::filesystem::path, std::string> get(std::string_view repo, std::string_view file) const;
  const HubOptions& options() const { return options_; }

 private:
  explicit HubClient(HubOptions options);
  HubOptions options_;
  std::shared_ptr<base::http::Client> http_;
};

}  // namespace ambrel::model
