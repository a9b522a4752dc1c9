/*
 * Fetches the bytes to be stored, from a local path or from an http or https URL, together with a
 * file extension for them. A local path is judged against the allowed folders twice, before the
 * open and again on the opened descriptor, and is then read up to a size limit. A URL is first
 * normalised by parse_url, and the request goes to that normalised address. Both ways share
 * FetchSettings, report failures as ContentError and fall back to the extension "bin".
 */
#include "core/content/fetch.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/http_status.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace kivo::content {

namespace fs = std::filesystem;

namespace {

// ---- local files ----

// The path the descriptor names now, every link resolved.
std::optional<fs::path> real_path_of(int fd) {
  std::array<char, 4096> buf{};
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
  // readlink writes no terminating zero, so the text is built from the returned length.
  if (n <= 0) return std::nullopt;
  return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
}

// `inner` relative to `folder` when it lies inside it (or is it), else none.
std::optional<fs::path> inside(const fs::path& inner, const fs::path& folder) {
  // Compares whole path components, not characters: /home/u/a.txt lies in /home/u and gives
  // "a.txt", while /home/user2 does not, although the text begins the same. Both paths should be
  // canonical, since ".." and links are not resolved here.
  auto fi = folder.begin();
  auto ii = inner.begin();
  for (; fi != folder.end(); ++fi, ++ii) {
    if (fi->empty()) continue;  // a trailing separator
    if (ii == inner.end() || *ii != *fi) return std::nullopt;
  }
  // Stays empty when both paths are equal. The optional still holds a value then, so callers must
  // test the optional and not the path.
  fs::path rest;
  for (; ii != inner.end(); ++ii) rest /= *ii;
  return rest;
}

// A folder that does not exist or cannot be resolved gives none, so it grants no access.
std::optional<fs::path> canonical_folder(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// None when the real path may be read; otherwise why not.
std::optional<std::string> path_refusal(const fs::path& real, std::string_view shown, const FetchSettings& s) {
  for (const fs::path& folder : s.allowed_folders) {
    // These folders come first and have no rule about hidden names, so a data root at ~/.kivo
    // stays readable although the home rule below would refuse it.
    if (auto c = canonical_folder(folder); c && inside(real, *c)) return std::nullopt;
  }
  if (s.home) {
    if (auto c = canonical_folder(*s.home)) {
      if (auto rest = inside(real, *c)) {
        for (const fs::path& part : *rest) {
          const std::string name = part.string();
          if (!name.empty() && name[0] == '.')
            return fmt::format("{} is inside a hidden file or folder of the home folder, which cannot be stored", shown);
        }
        return std::nullopt;
      }
    }
  }
  return fmt::format(
      "{} is outside the folders whose files can be stored (the data root, the home folder and the configured folders)",
      shown);
}

// ---- URLs ----

struct CurlUrl {
  // Owns the libcurl handle, which is null when memory runs out, so `h` must be tested before use.
  // The struct must not be copied, as both copies would free the same handle.
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // libcurl allocates the text, so it is copied and then released with curl_free. A part the URL
  // does not have gives none.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::string url_error_text(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number";
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_HOSTNAME:
      return "invalid domain character";
    default:
      return base::ascii_lower(curl_url_strerror(code));
  }
}

// Accepts tabs and the characters 32 to 126. A Content-Type value with anything else in it is
// ignored by fetch_from_url.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

}  // namespace

// The data root is always among the allowed folders; the home folder is added only when HOME is
// set and usable.
FetchSettings FetchSettings::defaults(const fs::path& data_root) {
  FetchSettings s;
  s.allowed_folders.push_back(data_root);
  // A home of "/" would make every file readable: it grants nothing, as a relative one does.
  if (const char* home = std::getenv("HOME"); home != nullptr) s.home = base::usable_home_folder(home);
  return s;
}

ContentResult<FetchedContent> fetch_from_path(std::string_view path_text, const FetchSettings& settings) {
  const fs::path path{std::string(path_text)};
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  // symlink_status does not follow a final link. A missing name ends here as FileNotFound, while a
  // link whose target is gone passes and fails at canonical below as an Io error.
  if (ec) return std::unexpected(ContentError::file_not_found(std::string(path_text)));

  FetchedContent out;
  // Taken from the path as given, not from where it leads: a link notes.txt to data.pdf is stored
  // as "txt".
  out.extension = storage::extract_extension(path).value_or("bin");
  if (!is_valid_extension(out.extension)) out.extension = "bin";

  // First judge where the path leads now, so that nothing outside the allowed folders and nothing
  // but a regular file is even opened (opening a device or a FIFO can have effects of its own).
  {
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected(ContentError::io_errno(ec.value()));
    if (auto why = path_refusal(resolved, path_text, settings)) return std::unexpected(ContentError::io(*why));
    if (!fs::is_regular_file(resolved, ec))
      return std::unexpected(ContentError::io(fmt::format("{} is not a regular file", path_text)));
  }
  // Then judge the file actually opened, so a link swapped in after the first check changes
  // nothing. O_NONBLOCK keeps a FIFO from stalling the open; a regular file ignores it.
  base::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (fd.get() < 0) return std::unexpected(ContentError::io_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ContentError::io_errno(errno));
  // Asks the kernel which file this descriptor has open. The answer needs /proc; without it the
  // fetch is refused, since the folders could not be checked.
  const auto real = real_path_of(fd.get());
  if (!real) return std::unexpected(ContentError::io(fmt::format("cannot tell where {} leads", path_text)));
  if (auto why = path_refusal(*real, path_text, settings)) return std::unexpected(ContentError::io(*why));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ContentError::io(fmt::format("{} is not a regular file", path_text)));
  // Refuses a file already too large before any memory is set aside for it.
  if (static_cast<uint64_t>(st.st_size) > settings.max_bytes)
    return std::unexpected(
        ContentError::io(fmt::format("{} is larger than the limit of {} bytes", path_text, settings.max_bytes)));

  out.data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // The buffer may grow to one byte past the limit, and that extra byte is how an oversized file
    // is noticed. With a limit of 1000 and a file of 100 bytes, the buffer goes from 100 to 1001,
    // the next read returns 0 and `got` stays 100. If the file has meanwhile grown to 2000 bytes,
    // reading stops at 1001 and the check after the loop refuses it.
    if (got == out.data.size()) {
      // The file may have grown since fstat; read on, within the limit.
      if (out.data.size() >= settings.max_bytes + 1) break;
      out.data.resize(std::min<uint64_t>(settings.max_bytes + 1, out.data.size() + 65536));
    }
    const ssize_t n = ::read(fd.get(), out.data.data() + got, out.data.size() - got);
    if (n < 0) {
      // An interrupted read, or one that would block, is tried again; neither is a failure of the
      // file.
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(ContentError::io_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > settings.max_bytes)
    return std::unexpected(
        ContentError::io(fmt::format("{} is larger than the limit of {} bytes", path_text, settings.max_bytes)));
  // Cuts off the part of the buffer that was never filled.
  out.data.resize(got);
  return out;
}

// Gives the lowercase scheme, the address to request without its fragment, and the path from which
// an extension can be read. Schemes other than http and https are parsed too, so a caller that
// fetches must check the scheme itself.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs and newlines inside
  // are dropped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  const auto pieces = base::split_url(s);
  if (!pieces) return std::unexpected(std::string(base::describe(base::UrlError::NotAbsolute)));

  ParsedUrl out;
  out.scheme = base::ascii_lower(pieces->scheme);
  // Only http and https are ever fetched; other schemes need no more than their path.
  const bool web = out.scheme == "http" || out.scheme == "https";
  // Other schemes skip the normalising and libcurl. Their path is set only if they have an
  // authority or the path starts with "/": "mailto:x" has none, so it yields no extension.
  if (!web) {
    // Only hierarchical URLs have a path worth an extension.
    if (pieces->authority) out.path = pieces->path.empty() ? std::string("/") : std::string(pieces->path);
    else if (pieces->path.starts_with('/')) out.path = std::string(pieces->path);
    const size_t hash = s.find('#');
    out.href = hash == std::string::npos ? s : s.substr(0, hash);
    return out;
  }
  // Web URLs take any number of slashes and backslashes before the host, and a backslash in the
  // path is a slash.
  std::string rest = s.substr(pieces->scheme.size() + 1);
  size_t i = 0;
  while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
  rest.erase(0, i);
  // Only the part before the query or fragment is rewritten. Without either, `q` is npos, and the
  // min below keeps the loop inside the string.
  const size_t q = rest.find_first_of("?#");
  for (size_t k = 0; k < std::min(q, rest.size()); ++k)
    if (rest[k] == '\\') rest[k] = '/';
  const std::string normalised = out.scheme + "://" + rest;
  // The host and port are judged as everywhere else; libcurl then writes the address out in
  // the form it will request (percent-encoded, dot segments resolved).
  if (auto parsed = base::parse_url(normalised); !parsed) return std::unexpected(std::string(base::describe(parsed.error())));

  CurlUrl u;
  if (!u.h) return std::unexpected(std::string("out of memory"));
  // CURLU_URLENCODE lets characters such as spaces through by encoding them.
  // CURLU_NON_SUPPORT_SCHEME keeps parsing independent of the protocols this libcurl was built
  // with.
  const CURLUcode rc =
      curl_url_set(u.h, CURLUPART_URL, normalised.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return std::unexpected(url_error_text(rc));
  (void)curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
  // Read only after the fragment has been cleared, so the address that is requested never carries
  // one.
  auto href = u.get(CURLUPART_URL);
  if (!href) return std::unexpected(std::string("invalid URL"));
  out.href = std::move(*href);
  out.path = u.get(CURLUPART_PATH).value_or("/");
  return out;
}

// Looks only at the last path segment: /a.b/file has no extension and /x/a.tar.GZ gives "gz". A
// segment whose only dot comes first, such as /.profile, has none. The result is not checked for
// validity here; fetch_from_url does that.
std::optional<std::string> extension_from_url(const ParsedUrl& url) {
  if (!url.path) return std::nullopt;
  const std::string& p = *url.path;
  const size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return base::ascii_lower(last.substr(dot + 1));
}

// Parameters are cut off first, so "text/html; charset=utf-8" is looked up as "text/html" and
// gives "html". A type that is not in the table gives none.
std::optional<std::string> extension_from_content_type(std::string_view content_type) {
  std::string_view t = content_type.substr(0, content_type.find(';'));
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"text/html", "html"},
      {"text/plain", "txt"},
      {"text/markdown", "md"},
      {"text/css", "css"},
      {"text/javascript", "js"},
      {"application/javascript", "js"},
      {"text/xml", "xml"},
      {"application/xml", "xml"},
      {"application/json", "json"},
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"application/gzip", "gz"},
      {"application/x-tar", "tar"},
      {"video/mp4", "mp4"},
      {"video/ogg", "ogv"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"image/svg+xml", "svg"},
      {"image/x-icon", "ico"},
      {"image/vnd.microsoft.icon", "ico"},
      {"audio/mpeg", "mp3"},
      {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},
      {"audio/ogg", "ogg"},
      {"audio/mp4", "m4a"},
      {"audio/webm", "weba"},
      {"video/webm", "webm"},
      {"video/quicktime", "mov"},
  };
  for (const auto& [type, ext] : table)
    if (t == type) return std::string(ext);
  return std::nullopt;
}

std::optional<std::string_view> reason_phrase(int status) {
  const std::string_view phrase = base::http::reason_phrase(status);
  // An empty phrase becomes none, so a caller can put its own word in with value_or.
  if (phrase.empty()) return std::nullopt;
  return phrase;
}

// The steps run from cheap to costly: the URL and scheme are judged before any request, the status
// before the body is read, and the extension is chosen last.
ContentResult<FetchedContent> fetch_from_url(std::string_view url_text, const FetchSettings& settings,
                                             std::stop_token stop) {
  auto url = parse_url(url_text);
  if (!url) return std::unexpected(ContentError::invalid_url(fmt::format("{}: {}", url_text, url.error())));
  // Needed although the URL has parsed, because parse_url accepts other schemes as well.
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(
        ContentError::invalid_url(fmt::format("{}: only http and https URLs can be fetched", url_text)));

  base::http::ScreenedOptions options;
  options.user_agent = std::string(kFetchUserAgent);
  options.timeout = settings.timeout;
  options.max_redirects = settings.max_redirects;
  // Clearing the screen turns off the check of addresses; otherwise the one ScreenedOptions starts
  // with stays in place.
  if (settings.allow_private_addresses) options.screen = nullptr;

  base::http::Request request;
  request.url = url->href;
  auto response = base::http::screened_send(std::move(request), options, stop);
  if (!response) return std::unexpected(ContentError::fetch_failed("Request failed: " + response.error().to_string()));
  const int status = response->status();
  // Anything outside 200 to 299 is a failure, including a redirect status that is still there
  // after the send. The body of such an answer is not read here.
  if (status < 200 || status > 299)
    return std::unexpected(ContentError::fetch_failed(fmt::format("HTTP {}: {}", status, reason_phrase(status).value_or("Unknown"))));

  FetchedContent out;
  if (auto ct = response->header("Content-Type"); ct && visible_ascii(*ct)) out.content_type = std::string(*ct);
  // The size limit is applied while reading, so it does not depend on a length the server
  // declares.
  auto body = base::http::read_capped(*response, settings.max_bytes, stop);
  if (!body) return std::unexpected(ContentError::fetch_failed("Failed to read body: " + body.error().to_string()));
  out.data = std::move(*body);

  // An extension that cannot name a stored object counts as none.
  std::optional<std::string> ext = extension_from_url(*url);
  // The URL's extension goes before the Content-Type: /report.pdf served as text/html gives "pdf",
  // while /download served as image/png gives "png". With neither, the result is "bin".
  if (ext && !is_valid_extension(*ext)) ext.reset();
  if (!ext && out.content_type) ext = extension_from_content_type(*out.content_type);
  out.extension = ext.value_or("bin");
  return out;
}

// The stop token reaches only the URL fetch; reading a local file cannot be stopped through it.
ContentResult<FetchedContent> fetch(const ContentSource& source, const FetchSettings& settings, std::stop_token stop) {
  if (const auto* p = std::get_if<PathSource>(&source)) return fetch_from_path(p->path, settings);
  return fetch_from_url(std::get<UrlSource>(source).url, settings, stop);
}

}  // namespace kivo::content
