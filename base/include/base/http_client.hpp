#pragma once
// The HTTP client (libcurl underneath). A request is sent with `Client::send`, which returns as
// soon as the status and headers have arrived; the body is then pulled piece by piece as it comes
// in, so a server-sent event stream is handled while it is still running. `Client::fetch` reads a
// whole answer. The proxy variables of the environment (http_proxy, https_proxy, no_proxy, ...)
// apply as libcurl reads them.
//
// Time limits: a connect limit; a head limit (until the status and headers are in); an optional
// total limit for the whole exchange; and an idle limit, the longest silence while waiting for
// bytes, which bounds a long stream without cutting it while it is still producing. Every wait
// also watches a std::stop_token, which ends the request with a cancelled error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace base::http {

using Millis = std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Names must be HTTP tokens and values free of control characters other than tab (a line break
  // would end the header and begin another, or another request): a request with one that is not
  // fails before anything is sent.
  std::vector<Header> headers;
  std::string body;
  // Per-request limits; unset ones take the client's.
  std::optional<Millis> head_timeout;
  std::optional<Millis> total_timeout;
  std::optional<Millis> idle_timeout;
  // The longest body `Response::read_all` and `Client::fetch` take for this request; unset: the
  // client's.
  std::optional<uint64_t> max_body_bytes;
  // Only `headers` go out, besides what HTTP needs to frame the request (Host, Content-Length):
  // none of the client's own, so no User-Agent, no "Accept: */*" and, with a body, no
  // "Content-Type: application/x-www-form-urlencoded" unless `headers` names them.
  bool only_given_headers = false;
};

struct Error {
  enum class Kind : uint8_t { TimedOut, Connect, Cancelled, Other };
  Kind kind = Kind::Other;
  std::string message;
  // A time-out while connecting is both a time-out and a connect failure.
  bool connect_phase = false;
  // The body was longer than the limit it was read under.
  bool too_large = false;
  // The connection closed (or was reset) before the whole body came: a reply cut off midway.
  bool closed_early = false;
  // The system's error number behind a failed connection (ECONNREFUSED), 0 when none is known.
  int os_errno = 0;
  // The address screen or the peer check refused the connection (`message` says why): nothing of
  // the request was sent.
  bool refused = false;

  bool is_timeout() const { return kind == Kind::TimedOut; }
  bool is_connect() const { return kind == Kind::Connect || connect_phase; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  // The error's own text, e.g. "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9
  // after 0 ms: Connection refused", "Timeout was reached: no data received for 5000 ms".
  const std::string& to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

struct Options {
  Millis connect_timeout{30'000};
  std::optional<Millis> head_timeout;   // none: no limit of its own
  std::optional<Millis> total_timeout;  // none: no limit
  std::optional<Millis> idle_timeout;   // none: no limit
  std::string user_agent = "kivo";
  // Redirects followed (http and https only), at most this many; 0: a redirect is answered as it
  // is. A request that needs more fails.
  int max_redirects = 0;
  // When set, it is asked about every connection the client opens, with the address about to be
  // connected to: the first one, each one after a redirect, one to a proxy. Returning a text
  // refuses that connection; the request then fails with a Connect error carrying the text. So a
  // caller can keep requests away from some addresses whatever the names resolve to. With a
  // screen set, the proxy variables of the environment are ignored.
  std::function<std::optional<std::string>(const sockaddr* address, size_t length)> screen_address;
  // When set, it is asked about each connection before a request goes out on it (a new one once it
  // is connected, a reused one again), with the connected socket: a text refuses it, and the
  // request fails with a Connect error carrying the text before a byte of it was sent. So a
  // caller can tell who answered (the owner of a loopback listener) and not only where.
  std::function<std::optional<std::string>(int fd)> check_peer;
  // Cookies an answer sets are sent on the redirects followed after it, as a browser's would be
  // (a sign-in page that binds its redirect to the browser that came); none outlive the request.
  bool cookies_within_request = false;
  // Connect directly even when the environment names a proxy (with a screen, so that the screen
  // sees the real peer and not the proxy).
  bool ignore_proxy_environment = false;
  // PEM files whose certificates are trusted besides the system's (a server's own self-signed
  // certificate, say); the peer is verified as ever. A file that cannot be read fails the
  // request's TLS handshake.
  std::vector<std::string> trusted_files;
  // The longest body read whole (`Response::read_all`, `Client::fetch`): a longer one, declared or
  // not, fails with a too-large error once the limit is passed, and its connection is dropped, so
  // a server answering without end costs no more than this. A stream read piece by piece has no
  // such limit; its reader bounds what it keeps.
  uint64_t max_body_bytes = 32ull << 20;
};

namespace detail {
struct Shared;
struct Transfer;
}  // namespace detail

// An answer whose status and headers are known and whose body is still arriving. Dropping it
// ends the transfer and closes its connection if the body was not read to its end.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const std::vector<Header>& headers() const;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // Where a redirect not followed points (its Location resolved against the request's address, as
  // libcurl would follow it); none for an answer that is no redirect or names no place.
  std::optional<std::string> redirect_url() const;

  // The next non-empty piece of the body, or none at its end. After an error or the end, further
  // calls return the same end or error.
  Result<std::optional<std::string>> next_chunk(std::stop_token stop = {});
  // The same, waiting no later than `deadline`: past it, a time-out error ("the caller's deadline
  // passed") that ends only this wait, not the transfer.
  Result<std::optional<std::string>> next_chunk_before(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                       std::stop_token stop = {});
  // Passes the rest of the body to `on_chunk` piece by piece; `on_chunk` returns false to stop
  // early (the transfer is then abandoned).
  Result<void> read_body(const std::function<bool(std::string_view)>& on_chunk, std::stop_token stop = {});
  // Reads the rest of the body into one text, at most the request's limit of it (see
  // Options::max_body_bytes): "the body is larger than the limit of N bytes".
  Result<std::string> read_all(std::stop_token stop = {});
  // The same under a limit of its own.
  Result<std::string> read_all_within(uint64_t max_bytes, std::stop_token stop = {});
  // The first `max_bytes` of the rest of the body, and whether more followed; when it did, the
  // transfer is abandoned there and its connection dropped. For an answer whose start is all a
  // caller keeps (a refusal's message).
  struct Prefix {
    std::string text;
    bool cut = false;
  };
  Result<Prefix> read_prefix(uint64_t max_bytes, std::stop_token stop = {});

 private:
  friend class Client;
  explicit Response(std::unique_ptr<detail::Transfer> t);
  std::unique_ptr<detail::Transfer> t_;
};

struct FullResponse {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
};

// Thread-safe: any number of requests may run at once on different threads; they share DNS
// results and the connection pool.
class Client {
 public:
  explicit Client(Options options = {});
  const Options& options() const;

  // Sends the request and waits for the status and headers.
  Result<Response> send(Request request, std::stop_token stop = {}) const;
  // Sends the request and reads the whole answer.
  Result<FullResponse> fetch(Request request, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<detail::Shared> shared_;
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), for one path
// segment or query value.
std::string percent_encode(std::string_view text);

// Whether `host`, as an address writes it (an IPv6 literal with or without its brackets), is this
// machine's loopback: an IPv4 address of 127.0.0.0/8 in dotted decimal form, the IPv6 address ::1,
// or the name "localhost" when every address the system resolves it to is one of these. Decided
// on the parsed address alone: "127.attacker.example" or "127.0.0.1.nip.io" are names like any
// other, and forms the parser does not take ("0x7f.1", "127.1") are not loopback either.
bool is_loopback_host(std::string_view host);

// True for https URLs, and for plain http ones only to a loopback host (is_loopback_host) without
// credentials: the only places a release or model may be fetched from. The address must parse
// (base/url.hpp) with its scheme written in lower case.
bool https_or_loopback(std::string_view url);

// The wait a Retry-After value asks for: a non-negative number of seconds (a fraction allowed) or
// an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") counted from `now`, 0 when it is
// past. None for anything else, or for a number too large to be a wait.
std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value, std::chrono::system_clock::time_point now);

// Waits `d` unless `stop` is requested first; false when it was.
bool wait_unless_stopped(std::chrono::milliseconds d, std::stop_token stop);

}  // namespace base::http
