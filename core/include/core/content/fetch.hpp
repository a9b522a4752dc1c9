#pragma once
// Bringing content into the store: fetch the bytes of a local file or a URL, apply a transform,
// store the result. Outside input decides what is read, so both sources are confined:
//  - a local path must name a regular file inside the folders the user allows (the data root, the
//    home folder outside its hidden files and folders, folders added in the configuration),
//    judged on the file actually opened, after every link has been followed;
//  - a URL must be http or https, and every connection (the first and each after a redirect) is
//    screened at connect time: loopback, link-local, private and other non-public addresses are
//    refused unless the settings allow them.
// Both are bounded in size, and a URL fetch in time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/screened_fetch.hpp"

#include "core/content/content_error.hpp"
#include "core/content/storage.hpp"

struct sockaddr;

namespace kivo::content {

inline constexpr std::string_view kFetchUserAgent = "Kivo/1.0 (Content Fetcher)";

struct FetchSettings {
  // Folders whose regular files may be stored, whatever their names (the data root is one).
  std::vector<std::filesystem::path> allowed_folders;
  // The home folder: its files may be stored too, except those inside hidden files or folders
  // ("~/.ssh/id_ed25519", "~/.netrc"). None: the home folder is not open.
  std::optional<std::filesystem::path> home;
  // Lets URLs reach loopback, link-local and private addresses (tests with loopback servers).
  bool allow_private_addresses = false;
  // The largest file or body accepted.
  uint64_t max_bytes = 64ull * 1024 * 1024;
  // The whole URL exchange, from connecting until the body is read.
  std::chrono::milliseconds timeout{30'000};
  int max_redirects = 10;

  // The data root and $HOME (when set) open; addresses screened.
  static FetchSettings defaults(const std::filesystem::path& data_root);
};

struct PathSource {
  std::string path;
};
struct UrlSource {
  std::string url;
};
using ContentSource = std::variant<PathSource, UrlSource>;

struct FetchedContent {
  std::string data;
  std::string extension;
  std::optional<std::string> content_type;  // URL fetches only
};

// A URL as far as fetching needs it.
struct ParsedUrl {
  std::string scheme;  // lower-case
  std::string href;    // the URL to request (normalised; no fragment)
  // The path of a hierarchical URL ("/a/b.pdf"); none for one without (mailto:, data:).
  std::optional<std::string> path;
};

// Parses URL text. The error is the parser's own text ("relative URL without a base",
// "empty host", "invalid port number", ...: base::describe, or libcurl's for what only it refuses).
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Why a connection to this address is refused (loopback, link-local, private, ...), or none for
// a public address.
using base::http::address_refusal;

ContentResult<FetchedContent> fetch_from_path(std::string_view path, const FetchSettings& settings);
ContentResult<FetchedContent> fetch_from_url(std::string_view url, const FetchSettings& settings,
                                             std::stop_token stop = {});
ContentResult<FetchedContent> fetch(const ContentSource& source, const FetchSettings& settings,
                                    std::stop_token stop = {});

// The extension of the URL path's last segment, lower-cased; none without one, for a path ending
// in "/" and for a URL without a hierarchical path.
std::optional<std::string> extension_from_url(const ParsedUrl& url);
// The extension for a Content-Type value (parameters after ";" ignored, matched case-sensitively).
std::optional<std::string> extension_from_content_type(std::string_view content_type);
// "Not Found" for 404; none for a status without a standard phrase.
std::optional<std::string_view> reason_phrase(int status);

enum class Transform : uint8_t { None, Markdown, Transcript, Caption, PdfText, Ocr };

// "none", "md"/"markdown", "transcript", "caption", "pdf"/"pdf_text", "ocr", in any case; the
// empty text is None.
std::optional<Transform> transform_from_str(std::string_view text);
// "None", "Markdown", "PdfText", ...
std::string_view transform_debug_name(Transform t);

struct TransformOutput {
  std::string data;
  std::string extension;
};

ContentResult<TransformOutput> apply_transform(FetchedContent content, Transform transform);

// Blank lines trimmed at both ends, runs of blank lines made one, no trailing white space.
std::string clean_markdown(std::string_view text);

// Fetch, transform, store.
ContentResult<ContentRef> store_content(const std::filesystem::path& data_root, const ContentSource& source,
                                        Transform transform, const FetchSettings& settings,
                                        std::stop_token stop = {});

}  // namespace kivo::content
