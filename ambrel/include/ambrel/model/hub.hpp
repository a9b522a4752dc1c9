#pragma once
// A small client of the Hugging Face Hub that keeps its files where the `huggingface_hub` client
// keeps them, so that a model that client downloaded is found, and one downloaded here is the
// client's too. The layout and rules follow huggingface_hub's own source (file_download.py and
// constants.py, version 1.29):
//
//   <cache>/models--<org>--<name>/refs/<revision>        the commit the revision named, as text
//   <cache>/models--<org>--<name>/blobs/<etag>           each file's content, named by its ETag
//   <cache>/models--<org>--<name>/snapshots/<commit>/<file>  a relative link into blobs/
//
// The cache folder is $HF_HUB_CACHE, else $HUGGINGFACE_HUB_CACHE, else $HF_HOME/hub, $HF_HOME being
// $XDG_CACHE_HOME/huggingface or ~/.cache/huggingface (a leading "~" and $VARIABLES expanded). The
// endpoint is $HF_ENDPOINT or https://huggingface.co; $HF_HUB_OFFLINE (or $TRANSFORMERS_OFFLINE)
// set to 1/ON/YES/TRUE keeps every answer in the cache. The token is $HF_TOKEN (or
// $HUGGING_FACE_HUB_TOKEN), else the file $HF_TOKEN_PATH or $HF_HOME/token, unless
// $HF_HUB_DISABLE_IMPLICIT_TOKEN is set.
//
// Each file is asked for with a HEAD request (its commit from X-Repo-Commit, its blob name from
// X-Linked-Etag or ETag, its size from X-Linked-Size or Content-Length), so a cached revision is
// checked again; without an answer the cache's refs/<revision> is followed. A download streams to
// blobs/<etag>.incomplete and resumes from its length after a cut (a Range request). The token
// goes only to the endpoint's own origin, never to another host a redirect leads to. Repository
// ids, revisions, commits, ETags and file names are checked before they become paths or URLs;
// files come only over https (plain http only to a loopback host, for tests).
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
  // Empty: $HF_ENDPOINT, else https://huggingface.co.
  std::string endpoint;
  // Empty: the huggingface_hub client's cache folder (above).
  std::filesystem::path cache_dir;
  std::string revision = "main";
  // None: the client's token (above). Sent as a bearer token to the endpoint only, never logged.
  std::optional<std::string> token;
  // None: $HF_HUB_OFFLINE.
  std::optional<bool> offline;
  std::chrono::milliseconds timeout{600'000};
  // The longest download of a file whose size the Hub does not name; a longer one is stopped.
  uint64_t max_unsized_bytes = 64ull << 30;
};

// "org/name" or "name": letters, digits, '-', '_' and '.', each part starting with a letter or
// digit, at most 96 characters each, no "..".
bool valid_repo_id(std::string_view id);
bool valid_revision(std::string_view revision);

// The huggingface_hub client's cache folder, endpoint, token and offline switch from the
// environment (none where it names none).
std::optional<std::filesystem::path> hub_cache_from_environment();
std::string hub_endpoint_from_environment();
std::optional<std::string> hub_token_from_environment();
bool hub_offline_from_environment();

class HubClient {
 public:
  // Fails with a text when no cache folder can be named or the endpoint is not allowed.
  static std::expected<HubClient, std::string> create(HubOptions options = {});

  // The local path of `file` of `repo` at the revision (downloaded first when the Hub names a
  // commit the cache does not hold). "." names the revision's snapshot folder. Errors name a
  // gated or private repository, a missing file, and a file missing from the cache offline.
  std::expected<std::filesystem::path, std::string> get(std::string_view repo, std::string_view file) const;
  const HubOptions& options() const { return options_; }

 private:
  explicit HubClient(HubOptions options);
  HubOptions options_;
  std::shared_ptr<base::http::Client> http_;
};

}  // namespace ambrel::model
