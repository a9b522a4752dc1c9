#include "base/http_client.hpp"

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/text.hpp"
#include "base/url.hpp"

namespace base::http {

using Clock = std::chrono::steady_clock;
constexpr Millis kConnectGrace{1000};

namespace detail {

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

struct Shared {
  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Idle handle pairs: each multi handle keeps its connection cache, so reusing them reuses
  // connections to the same hosts.
  std::mutex pool_mutex;
  std::vector<Handles> pool;

  ~Shared() {
    for (Handles& h : pool) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
    if (share) curl_share_cleanup(share);
  }

  Handles take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!pool.empty()) {
        Handles h = pool.back();
        pool.pop_back();
        curl_easy_reset(h.easy);
        return h;
      }
    }
    return Handles{curl_multi_init(), curl_easy_init()};
  }

  void give_back(Handles h) {
    std::lock_guard lock(pool_mutex);
    if (pool.size() < 16) {
      pool.push_back(h);
      return;
    }
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
};

struct Transfer {
  std::shared_ptr<Shared> shared;
  Handles h;
  curl_slist* header_list = nullptr;
  std::string request_body;
  std::string no_proxy;  // libcurl keeps a copy, but the text outlives the transfer all the same
  char errbuf[CURL_ERROR_SIZE] = {};

  int status = 0;
  std::vector<Header> headers;
  bool head_done = false;
  std::string buffer;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> error;
  bool attached = false;
  // Why the address screen or the peer check refused a connection, if one did.
  std::optional<std::string> refusal;
  std::vector<int> made_sockets;

  Clock::time_point started;
  bool sent = false;  // the request went out: connecting is over
  int proxy_code = 0;  // a proxy's refusal of the tunnel, once its status line came
  std::optional<Clock::time_point> head_deadline;
  std::optional<Clock::time_point> total_deadline;
  std::optional<Millis> idle;
  Clock::time_point last_activity;
  uint64_t max_body = 0;

  ~Transfer() {
    if (attached) curl_multi_remove_handle(h.multi, h.easy);
    if (header_list) curl_slist_free_all(header_list);
    if (h.easy) {
      // A transfer that ran to its end leaves a reusable connection behind; an abandoned one does
      // not, and its handles are not worth keeping.
      if (done && result == CURLE_OK && !error) {
        shared->give_back(h);
      } else {
        curl_easy_cleanup(h.easy);
        curl_multi_cleanup(h.multi);
      }
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!t->sent) {
      // A proxy's answer to CONNECT, not the server's. One that refuses the tunnel ends the
      // transfer here: libcurl would read whatever body follows before giving up, and a proxy
      // that sends one without end would hold it, busy, for good.
      if (line.starts_with("HTTP/")) {
        const int code = status_code(line);
        if (code < 200 || code > 299) {
          t->proxy_code = code;
          return 0;
        }
      }
      return n;
    }
    if (line.starts_with("HTTP/")) {
      // A new status line (an interim 1xx answer came before).
      t->status = status_code(line);
      t->headers.clear();
    } else if (line.empty()) {
      // A redirect that the client goes on to follow is not the answer.
      if (t->status >= 200 && !t->following(t->status)) t->head_done = true;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      t->headers.push_back(Header{std::string(name), std::string(value)});
    }
    return n;
  }

  static int status_code(std::string_view status_line) {
    const size_t sp = status_line.find(' ');
    int code = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < status_line.size() && i < sp + 4 && status_line[i] >= '0' && status_line[i] <= '9'; ++i)
        code = code * 10 + (status_line[i] - '0');
    }
    return code;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    t->head_done = true;
    t->buffer.append(data, n);
    return n;
  }

  bool following(int code) const {
    if (shared->options.max_redirects <= 0) return false;
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
    for (const Header& hd : headers) {
      if (hd.name.size() != 8) continue;
      std::string n = hd.name;
      for (char& c : n) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (n == "location") return true;
    }
    return false;
  }

  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(self);
    if (purpose == CURLSOCKTYPE_IPCXN && t->shared->options.screen_address) {
      if (auto why = t->shared->options.screen_address(&address->addr, address->addrlen)) {
        t->refusal = std::move(*why);
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Why a proxy did not open the tunnel asked of it: its answer to CONNECT was not a success.
  std::optional<std::string> proxy_refusal() const {
    long code = proxy_code;
    if (code == 0 && curl_easy_getinfo(h.easy, CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK) return std::nullopt;
    if (code == 0 || (code >= 200 && code <= 299)) return std::nullopt;
    char* url = nullptr;
    curl_easy_getinfo(h.easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string where = "the server";
    if (url)
      if (const auto u = parse_url(url)) where = fmt::format("{}:{}", u->authority_host(), u->effective_port());
    return fmt::format("The proxy refused to open a connection to {}: it answered {} to CONNECT", where, code);
  }

  // Sockets this transfer made, for the peer check once one of them is connected.
  static int on_socket_made(void* self, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(self)->made_sockets.push_back(static_cast<int>(fd));
    return CURL_SOCKOPT_OK;
  }

  // Before the request goes out: the connection this transfer made is checked (its socket is the
  // one whose local port libcurl names); a connection reused from the cache was checked when it
  // was made, by the same client.
  static int on_prereq(void* self, char*, char*, int, int local_port) {
    auto* t = static_cast<Transfer*>(self);
    // Connecting is over (a proxy's tunnel included): what comes now answers the request.
    t->sent = true;
    if (!t->shared->options.check_peer || t->made_sockets.empty()) return CURL_PREREQFUNC_OK;
    for (int fd : t->made_sockets) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
      uint16_t port = 0;
      if (local.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
      else if (local.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
      if (port != local_port) continue;
      t->made_sockets.clear();
      if (auto why = t->shared->options.check_peer(fd)) {
        t->refusal = std::move(*why);
        return CURL_PREREQFUNC_ABORT;
      }
      return CURL_PREREQFUNC_OK;
    }
    t->refusal = "the connection's socket could not be checked";
    return CURL_PREREQFUNC_ABORT;
  }

  // Whether the request got as far as a connection: one made for it, or, reused from the cache
  // (its connect time is then 0), the one the request was sent on.
  bool connected() const {
    curl_off_t connect_time = 0;
    curl_easy_getinfo(h.easy, CURLINFO_CONNECT_TIME_T, &connect_time);
    long sent = 0;
    curl_easy_getinfo(h.easy, CURLINFO_REQUEST_SIZE, &sent);
    return connect_time > 0 || sent > 0;
  }

  Error curl_error(CURLcode code) const {
    Error e;
    if (refusal && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_ABORTED_BY_CALLBACK)) {
      e.kind = Error::Kind::Connect;
      e.message = *refusal;
      e.refused = true;
      return e;
    }
    if (auto refused = proxy_refusal()) {
      e.message = std::move(*refused);
      return e;
    }
    e.message = curl_easy_strerror(code);
    if (errbuf[0] != '\0') {
      e.message += ": ";
      e.message += errbuf;
    }
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        e.kind = Error::Kind::TimedOut;
        e.connect_phase = !connected();
        break;
      case CURLE_COULDNT_CONNECT: {
        e.kind = Error::Kind::Connect;
        long os_errno = 0;
        if (curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK) e.os_errno = static_cast<int>(os_errno);
        break;
      }
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
        e.kind = Error::Kind::Connect;
        break;
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_HTTP2_STREAM:
        e.kind = Error::Kind::Other;
        e.closed_early = true;
        break;
      default:
        e.kind = Error::Kind::Other;
    }
    return e;
  }

  Error timeout(std::string what) const {
    Error e;
    e.kind = Error::Kind::TimedOut;
    e.message = "Timeout was reached: " + what;
    e.connect_phase = !connected();
    return e;
  }

  // Drives the transfer until `ready()` holds, the transfer ends, a limit passes or `stop` is
  // requested. Returns the error that ended it, if any.
  template <class Ready>
  std::optional<Error> pump(Ready&& ready, std::stop_token stop, std::optional<Clock::time_point> until = std::nullopt) {
    if (error) return error;
    std::stop_callback wake(stop, [multi = h.multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(h.multi, &running);
      if (mc != CURLM_OK) {
        error = Error{Error::Kind::Other, curl_multi_strerror(mc), false};
        return error;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done && result != CURLE_OK) {
        // What arrived before the failure is still handed out; the error follows it.
        error = curl_error(result);
        if (ready()) return std::nullopt;
        return error;
      }
      if (done) head_done = true;
      if (ready() || done) return std::nullopt;
      if (stop.stop_requested()) {
        error = Error{Error::Kind::Cancelled, "Request cancelled", false};
        return error;
      }
      const auto now = Clock::now();
      if (!sent) {
        // Until the request goes out (the connection made, a proxy's tunnel opened, TLS agreed):
        // a proxy that refused the tunnel has said all that matters, whatever body it sends
        // after, and the whole of it is bounded by the connect limit.
        if (auto refused = proxy_refusal()) {
          error = Error{Error::Kind::Other, std::move(*refused), false};
          return error;
        }
        // libcurl's own connect limit ends a connection that is not made; this one, a moment
        // later, ends one whose making never yields (a proxy's answer without end).
        if (now - started >= shared->options.connect_timeout + kConnectGrace) {
          error = timeout(fmt::format("no connection within {} ms", shared->options.connect_timeout.count()));
          error->connect_phase = true;
          return error;
        }
      }
      if (!head_done && head_deadline && now >= *head_deadline) {
        error = timeout(fmt::format("no response within {} ms", std::chrono::duration_cast<Millis>(*head_deadline - started).count()));
        return error;
      }
      if (total_deadline && now >= *total_deadline) {
        error = timeout(fmt::format("the exchange took longer than {} ms", std::chrono::duration_cast<Millis>(*total_deadline - started).count()));
        return error;
      }
      if (idle && now - last_activity >= *idle) {
        error = timeout(fmt::format("no data received for {} ms", idle->count()));
        return error;
      }
      // The caller's own deadline ends this wait only: the transfer goes on if it is asked again.
      if (until && now >= *until) return timeout("the caller's deadline passed");
      auto wait = Millis(1000);
      auto limit = [&](Clock::time_point at) {
        wait = std::min(wait, std::max(Millis(1), std::chrono::ceil<Millis>(at - now)));
      };
      if (!head_done && head_deadline) limit(*head_deadline);
      if (!sent) limit(started + shared->options.connect_timeout + kConnectGrace);
      if (total_deadline) limit(*total_deadline);
      if (idle) limit(last_activity + *idle);
      if (until) limit(*until);
      curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
};

}  // namespace detail

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<detail::Shared*>(user)->locks[static_cast<size_t>(data)].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<detail::Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
}

// The environment's no_proxy (curl reads the lower-case name first), and the loopback names and
// addresses after it.
std::string no_proxy_with_loopback() {
  static constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"})
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += kLoopback;
  return list;
}

const char* ca_bundle_from_environment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return nullptr;
}

// curl's OpenSSL context, given the files of Options::trusted_files on top of what it loaded.
CURLcode add_trusted_files(CURL*, void* ssl_ctx, void* files) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& file : *static_cast<const std::vector<std::string>*>(files))
    if (X509_STORE_load_file(store, file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

Client::Client(Options options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_ = std::make_shared<detail::Shared>();
  shared_->options = std::move(options);
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

const Options& Client::options() const { return shared_->options; }

namespace {

// RFC 9110's tchar.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Why HTTP does not allow the header as given, or none. A value is never shown: it may be a secret.
std::optional<std::string> header_fault(const Header& h) {
  if (h.name.empty() || !std::ranges::all_of(h.name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return fmt::format("the header name {} is not valid in HTTP", debug_quoted(h.name));
  for (const char ch : h.value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n') return fmt::format("the value of the header {} is not valid in HTTP: it holds a line break", h.name);
    if (c == 0) return fmt::format("the value of the header {} is not valid in HTTP: it holds a NUL byte", h.name);
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return fmt::format("the value of the header {} is not valid in HTTP: it holds a control character", h.name);
  }
  return std::nullopt;
}

}  // namespace

Result<Response> Client::send(Request request, std::stop_token stop) const {
  for (const Header& hd : request.headers)
    if (auto fault = header_fault(hd)) return std::unexpected(Error{Error::Kind::Other, std::move(*fault), false});
  auto t = std::make_unique<detail::Transfer>();
  t->shared = shared_;
  t->h = shared_->take();
  if (!t->h.multi || !t->h.easy) return std::unexpected(Error{Error::Kind::Other, "Failed to create a transfer handle", false});
  const Options& o = shared_->options;
  CURL* e = t->h.easy;
  t->request_body = std::move(request.body);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024L);
  if (!o.user_agent.empty() && !request.only_given_headers) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (shared_->share) curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  if (o.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  // The certificate authorities to trust, as curl takes them from the environment (a company's
  // proxy that inspects TLS signs with its own): CURL_CA_BUNDLE, else SSL_CERT_FILE; SSL_CERT_DIR.
  if (const char* bundle = ca_bundle_from_environment()) curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  if (!o.trusted_files.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &add_trusted_files);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &o.trusted_files);
  }
  if (o.cookies_within_request) {
    // A pooled handle keeps the cookies of its last request: they are dropped first.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_COOKIELIST, "ALL");
  }
  // A proxy's answer to CONNECT comes to the header reader, which tells it from the server's by
  // whether the request went out yet (a refused tunnel is an error of its own).
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &detail::Transfer::on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  // A screen must see the real peer, never a proxy standing between.
  if (o.ignore_proxy_environment || o.screen_address) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  } else {
    // This machine's own addresses never go through a proxy, whatever no_proxy says: a proxy
    // would see a local server's secrets in clear, and could answer in its place.
    t->no_proxy = no_proxy_with_loopback();
    curl_easy_setopt(e, CURLOPT_NOPROXY, t->no_proxy.c_str());
  }
  if (o.check_peer) {
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &detail::Transfer::on_socket_made);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, t.get());
  }
  if (o.screen_address) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &detail::Transfer::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  }
  for (const Header& hd : request.headers) t->header_list = curl_slist_append(t->header_list, (hd.name + ": " + hd.value).c_str());
  if (request.only_given_headers) {
    // A name with nothing after its colon takes out the header curl would add of itself.
    for (const char* name : {"Accept", "Content-Type"}) {
      const bool given = std::ranges::any_of(request.headers, [name](const Header& hd) { return base::iequals_ascii(hd.name, name); });
      if (!given) t->header_list = curl_slist_append(t->header_list, (std::string(name) + ":").c_str());
    }
  }
  // No "Expect: 100-continue" round trip before large bodies.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  }

  t->started = Clock::now();
  t->last_activity = t->started;
  if (auto d = request.head_timeout ? request.head_timeout : o.head_timeout) t->head_deadline = t->started + *d;
  if (auto d = request.total_timeout ? request.total_timeout : o.total_timeout) t->total_deadline = t->started + *d;
  t->idle = request.idle_timeout ? request.idle_timeout : o.idle_timeout;
  t->max_body = request.max_body_bytes.value_or(o.max_body_bytes);

  if (curl_multi_add_handle(t->h.multi, e) != CURLM_OK) return std::unexpected(Error{Error::Kind::Other, "Failed to start the transfer", false});
  t->attached = true;
  detail::Transfer* raw = t.get();
  if (auto err = t->pump([raw] { return raw->head_done; }, stop)) return std::unexpected(*err);
  return Response(std::move(t));
}

Result<FullResponse> Client::fetch(Request request, std::stop_token stop) const {
  auto r = send(std::move(request), stop);
  if (!r) return std::unexpected(r.error());
  auto body = r->read_all(stop);
  if (!body) return std::unexpected(body.error());
  return FullResponse{r->status(), r->headers(), std::move(*body)};
}

Response::Response(std::unique_ptr<detail::Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return t_->status; }
const std::vector<Header>& Response::headers() const { return t_->headers; }

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : t_->headers)
    if (base::iequals_ascii(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<std::string> Response::redirect_url() const {
  char* url = nullptr;
  if (curl_easy_getinfo(t_->h.easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr) return std::nullopt;
  return std::string(url);
}

Result<std::optional<std::string>> Response::next_chunk(std::stop_token stop) { return next_chunk_before(std::nullopt, stop); }

Result<std::optional<std::string>> Response::next_chunk_before(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                                std::stop_token stop) {
  detail::Transfer* t = t_.get();
  if (t->buffer.empty() && !t->done) {
    if (auto err = t->pump([t] { return !t->buffer.empty(); }, stop, deadline)) return std::unexpected(*err);
  }
  if (!t->buffer.empty()) {
    std::string out;
    out.swap(t->buffer);
    return std::optional<std::string>(std::move(out));
  }
  if (t->error) return std::unexpected(*t->error);
  return std::optional<std::string>();
}

Result<void> Response::read_body(const std::function<bool(std::string_view)>& on_chunk, std::stop_token stop) {
  for (;;) {
    auto c = next_chunk(stop);
    if (!c) return std::unexpected(c.error());
    if (!*c) return {};
    if (!on_chunk(**c)) return {};
  }
}

Result<std::string> Response::read_all(std::stop_token stop) { return read_all_within(t_->max_body, stop); }

namespace {

Error too_large(uint64_t max_bytes) {
  Error e{Error::Kind::Other, fmt::format("the body is larger than the limit of {} bytes", max_bytes), false};
  e.too_large = true;
  return e;
}

// The Content-Length the answer declares, when it is a plain decimal number.
std::optional<uint64_t> declared_length(const Response& r) {
  const auto len = r.header("Content-Length");
  if (!len || len->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : *len) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<std::string> Response::read_all_within(uint64_t max_bytes, std::stop_token stop) {
  detail::Transfer* t = t_.get();
  // What is over the limit is never read: the transfer ends here and its connection is dropped
  // (an error left on the transfer keeps its handles out of the pool).
  auto refuse = [&] {
    if (!t->error) t->error = too_large(max_bytes);
    t->buffer.clear();
    return std::unexpected(too_large(max_bytes));
  };
  if (auto n = declared_length(*this); n && *n > max_bytes) return refuse();
  std::string all;
  for (;;) {
    auto c = next_chunk(stop);
    if (!c) return std::unexpected(c.error());
    if (!*c) return all;
    if ((*c)->size() > max_bytes - all.size()) return refuse();
    if (all.empty()) all = std::move(**c);
    else all += **c;
  }
}

Result<Response::Prefix> Response::read_prefix(uint64_t max_bytes, std::stop_token stop) {
  detail::Transfer* t = t_.get();
  Prefix p;
  for (;;) {
    auto c = next_chunk(stop);
    if (!c) return std::unexpected(c.error());
    if (!*c) return p;
    const size_t room = max_bytes - p.text.size();
    if ((*c)->size() > room) {
      p.text.append(**c, 0, room);
      p.cut = true;
      if (!t->error) t->error = too_large(max_bytes);
      t->buffer.clear();
      return p;
    }
    p.text += **c;
  }
}

namespace {

// Whether every address the system gives for "localhost" is this machine's. Asked once a process:
// the answer comes from the system's host table, and a request path (every plain-http turn to a
// local model server) must not wait on the resolver.
bool localhost_is_loopback() {
  static const bool answer = [] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool all = true;
    for (const addrinfo* a = found; a != nullptr && all; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        all = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
      } else if (a->ai_family == AF_INET6) {
        all = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
      } else {
        all = false;
      }
    }
    ::freeaddrinfo(found);
    return all;
  }();
  return answer;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return ascii_lower(text) == "localhost" && localhost_is_loopback();
}

bool https_or_loopback(std::string_view url) {
  const auto u = parse_url(url);
  // Only the lower-case spelling of the scheme is taken: this is a gate, and strict costs nothing.
  if (!u || !url.starts_with(u->scheme)) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && !u->userinfo && is_loopback_host(u->host);
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value, std::chrono::system_clock::time_point now) {
  const std::string_view v = trim_unicode(value);
  if (v.empty()) return std::nullopt;
  if (v.front() != '-' && v.front() != '+') {
    double seconds = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (ec == std::errc() && end == v.data() + v.size()) {
      if (!std::isfinite(seconds) || seconds >= 1e12) return std::nullopt;
      return std::chrono::milliseconds(std::llround(seconds * 1000));
    }
  }
  std::tm tm{};
  const std::string text(v);
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // Counted in whole seconds: a date past what the clock's own unit holds (2262 for nanoseconds)
  // would wrap around to the past and read as "now".
  const std::time_t at = ::timegm(&tm);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const auto at_ms = static_cast<long double>(at) * 1000.0L;
  if (at_ms <= static_cast<long double>(now_ms)) return std::chrono::milliseconds(0);
  const long double wait = at_ms - static_cast<long double>(now_ms);
  if (wait >= 1e15L) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(wait));
}

bool wait_unless_stopped(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace base::http
