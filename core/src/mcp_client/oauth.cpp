#include "core/mcp_client/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/json_nesting.hpp"
#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "core/local_peer/local_peer.hpp"

namespace kivo::mcp_client::oauth {

namespace {

using nlohmann::json;
constexpr std::string_view kTarget = "mcp_client::oauth";
// Metadata and token answers are small; more than this is not read.
constexpr size_t kMaxAnswerBytes = 1u << 20;
// Tokens are renewed once less than this share of their lifetime is left: a token of an hour
// six minutes before its end, one of twenty seconds two seconds before.
constexpr int64_t kRenewalShareDivisor = 10;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += base::http::percent_encode(k);
    out += '=';
    out += base::http::percent_encode(v);
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // Form encoding: '+' is a space.
    if (base::percent_decode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : base::percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Answer {
  int status = 0;
  std::string body;
  bool cut = false;
};

constexpr std::chrono::milliseconds kExchangeLimit{30'000};

// Why a request of a sign-in's step got no answer, in the user's words: "<url> could not be
// reached", "<url> did not answer within 10 s", "<url> closed the connection before answering".
// `cancelled` is set for a Cancel (whose words are the step's own).
struct Unanswered {
  bool cancelled = false;
  bool timed_out = false;
  std::string words;
};
Unanswered unanswered(const base::http::Error& e, std::string_view url, std::chrono::milliseconds limit) {
  Unanswered u;
  u.cancelled = e.is_cancelled();
  u.timed_out = e.is_timeout();
  const auto seconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(500)).count());
  if (u.timed_out) u.words = fmt::format("{} did not answer within {} s", url, seconds);
  else if (e.refused) u.words = fmt::format("{} was not asked: {}", url, e.to_string());
  else if (e.is_connect()) u.words = fmt::format("{} could not be reached", url);
  else if (e.closed_early) u.words = fmt::format("{} closed the connection before answering", url);
  else u.words = fmt::format("{} could not be reached ({})", url, e.to_string());
  return u;
}

// One request of a step that ends within `limit` (or at a Cancel): its answer, or why none came.
std::expected<Answer, Unanswered> ask(base::http::Request req, std::stop_token stop, std::chrono::milliseconds limit) {
  static const base::http::Client client;
  const std::string url = req.url;
  if (limit.count() <= 0) return std::unexpected(Unanswered{false, true, fmt::format("{} was not asked: the time for this step is up", url)});
  req.total_timeout = limit;
  auto resp = client.send(std::move(req), stop);
  if (!resp) return std::unexpected(unanswered(resp.error(), url, limit));
  Answer a;
  a.status = resp->status();
  auto read = resp->read_body([&](std::string_view piece) {
    if (a.body.size() + piece.size() > kMaxAnswerBytes) {
      a.cut = true;
      return false;
    }
    a.body.append(piece);
    return true;
  });
  if (!read && !a.cut) return std::unexpected(unanswered(read.error(), url, limit));
  return a;
}

// `timed_out` is set when the request ran out of its time (as opposed to refused or cut).
HvExpected<Answer> exchange(base::http::Request req, std::stop_token stop = {}, std::chrono::milliseconds limit = kExchangeLimit,
                            bool* timed_out = nullptr) {
  auto a = ask(std::move(req), stop, std::min(limit, kExchangeLimit));
  if (timed_out) *timed_out = !a && a.error().timed_out;
  if (!a) return hv_message(a.error().cancelled ? std::string("Sign-in cancelled") : a.error().words);
  if (a->cut) return hv_message(fmt::format("the answer exceeds {} bytes", kMaxAnswerBytes));
  return std::move(*a);
}

// The metadata reads of one sign-in's discovery: all of them end by one deadline, and a Cancel
// ends the one under way.
struct Discovery {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds limit{kExchangeLimit};  // the whole discovery's, for the words
  std::stop_token stop;
  bool timed_out = false;  // the last read ran out of the discovery's time
  std::chrono::milliseconds left() const {
    if (deadline == std::chrono::steady_clock::time_point::max()) return kExchangeLimit;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  }
  bool over() const { return left().count() <= 0; }
  // "<what> did not answer within 10 s"
  std::string silence(std::string_view what) const {
    return fmt::format("{} did not answer within {} s; signing in stopped", what,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
};

// `unanswered` is set when no answer came at all (refused, unreachable, timed out), as opposed
// to an answer that is not the document.
HvExpected<json> get_json(const std::string& url, bool* unanswered = nullptr, Discovery* within = nullptr) {
  base::http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  bool timed_out = false;
  // A limit of nothing would be no limit at all to the transfer: past the deadline nothing is sent.
  if (within && within->over()) {
    within->timed_out = true;
    if (unanswered) *unanswered = true;
    return hv_message(url + " was not asked: the time for finding the sign-in is up");
  }
  auto a = within ? exchange(std::move(req), within->stop, within->left(), &timed_out) : exchange(std::move(req));
  if (within) within->timed_out = timed_out;
  if (unanswered) *unanswered = !a;
  if (!a) return std::unexpected(a.error());
  if (a->status != 200) return hv_message(fmt::format("{} answered {}", url, a->status));
  auto j = base::json::parse_outside<json>(a->body, false);
  if (j.is_discarded() || !j.is_object()) return hv_message(url + " did not answer a JSON object");
  return j;
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> list_of(const json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// "scheme://authority" of an absolute address.
std::optional<std::string> origin_of(std::string_view url) {
  auto u = base::parse_url(url);
  if (!u) return std::nullopt;
  return u->scheme + "://" + u->authority;
}

std::string path_of(std::string_view url) {
  auto u = base::parse_url(url);
  if (!u) return {};
  std::string p = u->path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// The canonical address of the MCP server as the `resource` parameter names it: no fragment.
std::string canonical_resource(std::string_view url) {
  std::string s(url);
  if (auto hash = s.find('#'); hash != std::string::npos) s.resize(hash);
  return s;
}

// Whether a protected resource's `resource` names the MCP server at `server_url`: the same scheme,
// host and port, and a path that is the server's or one of its parents (whole segments). A
// token is asked for the resource named, so a resource elsewhere would take the user's token
// for another server.
bool resource_names_server(std::string_view resource, std::string_view server_url) {
  auto r = base::parse_url(resource);
  auto s = base::parse_url(server_url);
  if (!r || !s || r->userinfo || r->fragment) return false;
  if (r->scheme != s->scheme || r->host != s->host || r->effective_port() != s->effective_port()) return false;
  std::string_view rp = r->path, sp = s->path;
  while (!rp.empty() && rp.back() == '/') rp.remove_suffix(1);
  if (!sp.starts_with(rp)) return false;
  return sp.size() == rp.size() || sp[rp.size()] == '/';
}

// Every address of a sign-in is https, or plain http to this machine's loopback only: a token or
// a code sent in clear is anyone's on the way.
HvExpected<void> require_https(std::string_view what, std::string_view url) {
  if (base::http::https_or_loopback(url)) return {};
  return hv_message(fmt::format("The {} {} is not https; signing in is refused", what, url));
}

// The account a token answer names, where it names one: an OpenID Connect ID token's claims (read
// for display only, never trusted for anything else), else no account.
std::string account_of(const json& answer) {
  const std::string id_token = text_of(answer, "id_token");
  const size_t a = id_token.find('.');
  const size_t b = a == std::string::npos ? a : id_token.find('.', a + 1);
  if (b == std::string::npos) return {};
  std::string payload = id_token.substr(a + 1, b - a - 1);
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = base::base64_decode(payload);
  if (!bytes) return {};
  auto claims = base::json::parse_outside<json>(*bytes, false);
  if (!claims.is_object()) return {};
  for (const char* key : {"email", "preferred_username", "name", "sub"})
    if (auto v = text_of(claims, key); !v.empty()) return v;
  return {};
}

}  // namespace

Challenge parse_challenge(std::string_view v) {
  Challenge c;
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  skip_ws();
  const size_t scheme_start = i;
  while (i < v.size() && v[i] != ' ' && v[i] != '\t' && v[i] != ',') ++i;
  c.scheme = lower(v.substr(scheme_start, i - scheme_start));
  for (;;) {
    skip_ws();
    while (i < v.size() && (v[i] == ',' || v[i] == ' ')) ++i;
    if (i >= v.size()) break;
    const size_t name_start = i;
    while (i < v.size() && v[i] != '=' && v[i] != ',' && v[i] != ' ') ++i;
    const std::string name = lower(v.substr(name_start, i - name_start));
    skip_ws();
    if (i >= v.size() || v[i] != '=') {
      // A token without a value starts the next challenge: only the first one is read.
      break;
    }
    ++i;
    skip_ws();
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i++];
      }
      if (i < v.size()) ++i;
    } else {
      while (i < v.size() && v[i] != ',' && v[i] != ' ') value += v[i++];
    }
    if (name == "resource_metadata") c.resource_metadata = value;
    else if (name == "scope") c.scope = value;
    else if (name == "error") c.error = value;
  }
  return c;
}

std::vector<std::string> protected_resource_metadata_urls(std::string_view server_url) {
  std::vector<std::string> out;
  auto origin = origin_of(server_url);
  if (!origin) return out;
  const std::string path = path_of(server_url);
  if (!path.empty()) out.push_back(*origin + "/.well-known/oauth-protected-resource" + path);
  out.push_back(*origin + "/.well-known/oauth-protected-resource");
  return out;
}

std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer) {
  std::vector<std::string> out;
  auto origin = origin_of(issuer);
  if (!origin) return out;
  const std::string path = path_of(issuer);
  if (path.empty()) {
    out.push_back(*origin + "/.well-known/oauth-authorization-server");
    out.push_back(*origin + "/.well-known/openid-configuration");
  } else {
    out.push_back(*origin + "/.well-known/oauth-authorization-server" + path);
    out.push_back(*origin + "/.well-known/openid-configuration" + path);
    out.push_back(*origin + path + "/.well-known/openid-configuration");
  }
  return out;
}

std::string new_code_verifier() { return base::base64url_encode(base::random_bytes(32)); }

std::string s256_code_challenge(std::string_view verifier) {
  base::Sha256 h;
  h.update(verifier);
  const auto digest = h.finish();
  return base::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string choose_token_auth_method(const ClientRegistration& client, const std::vector<std::string>& supported) {
  if (!client.token_endpoint_auth_method.empty()) return client.token_endpoint_auth_method;
  if (!client.client_secret) return "none";
  for (const auto& m : supported)
    if (m == "client_secret_basic" || m == "client_secret_post") return m;
  return "client_secret_basic";
}

// ---- stored form ----

std::string to_json_text(const StoredAuthorization& s) {
  json j = json::object();
  j["issuer"] = s.issuer;
  if (!s.token_endpoint.empty()) j["token_endpoint"] = s.token_endpoint;
  if (s.client) {
    json c = {{"client_id", s.client->client_id},
              {"token_endpoint_auth_method", s.client->token_endpoint_auth_method},
              {"redirect_uri", s.client->redirect_uri}};
    if (s.client->client_secret) c["client_secret"] = *s.client->client_secret;
    j["client"] = std::move(c);
  }
  if (s.tokens) {
    json t = {{"access_token", s.tokens->access_token}, {"token_type", s.tokens->token_type}, {"scope", s.tokens->scope}};
    if (s.tokens->refresh_token) t["refresh_token"] = *s.tokens->refresh_token;
    if (s.tokens->expires_at) t["expires_at"] = *s.tokens->expires_at;
    if (s.tokens->issued_at) t["issued_at"] = *s.tokens->issued_at;
    if (!s.tokens->account.empty()) t["account"] = s.tokens->account;
    j["tokens"] = std::move(t);
  }
  if (!s.ended_account.empty()) j["ended_account"] = s.ended_account;
  if (s.renewal_refused) j["renewal_refused"] = true;
  return j.dump();
}

std::optional<StoredAuthorization> read_stored_authorization(std::string_view text) {
  auto j = base::json::parse_outside<json>(text, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  StoredAuthorization s;
  s.issuer = text_of(j, "issuer");
  s.token_endpoint = text_of(j, "token_endpoint");
  if (auto c = j.find("client"); c != j.end() && c->is_object() && !text_of(*c, "client_id").empty()) {
    ClientRegistration r;
    r.client_id = text_of(*c, "client_id");
    if (c->contains("client_secret") && (*c)["client_secret"].is_string()) r.client_secret = (*c)["client_secret"].get<std::string>();
    r.token_endpoint_auth_method = text_of(*c, "token_endpoint_auth_method");
    r.redirect_uri = text_of(*c, "redirect_uri");
    s.client = std::move(r);
  }
  if (auto t = j.find("tokens"); t != j.end() && t->is_object() && !text_of(*t, "access_token").empty()) {
    Tokens k;
    k.access_token = text_of(*t, "access_token");
    k.token_type = text_of(*t, "token_type");
    k.scope = text_of(*t, "scope");
    if (t->contains("refresh_token") && (*t)["refresh_token"].is_string()) k.refresh_token = (*t)["refresh_token"].get<std::string>();
    if (t->contains("expires_at") && (*t)["expires_at"].is_number_integer()) k.expires_at = (*t)["expires_at"].get<int64_t>();
    if (t->contains("issued_at") && (*t)["issued_at"].is_number_integer()) k.issued_at = (*t)["issued_at"].get<int64_t>();
    k.account = text_of(*t, "account");
    s.tokens = std::move(k);
  }
  s.ended_account = text_of(j, "ended_account");
  s.renewal_refused = j.value("renewal_refused", false) == true;
  return s;
}

// ---- the loopback listener ----

HvExpected<std::unique_ptr<LoopbackRedirect>> LoopbackRedirect::open(uint16_t port, std::string path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return hv_message(fmt::format("Could not open the sign-in listener: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The last sign-in's connections may still linger on the port a registration keeps (TIME_WAIT);
  // they must not stop the next sign-in from listening there.
  const int reuse = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    const int e = errno;
    ::close(fd);
    return hv_message(fmt::format("Could not open the sign-in listener on 127.0.0.1:{}: {}", port, std::strerror(e)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<LoopbackRedirect>(new LoopbackRedirect(fd, ntohs(addr.sin_port), std::move(path)));
}

LoopbackRedirect::~LoopbackRedirect() { ::close(fd_); }

std::string LoopbackRedirect::redirect_uri() const { return fmt::format("http://127.0.0.1:{}{}", port_, path_); }

std::string LoopbackRedirect::start_page(std::string authorization_url) {
  authorization_url_ = std::move(authorization_url);
  visit_cookie_ = base::to_hex(base::random_bytes(16));
  start_taken_ = false;
  fresh_query_.clear();
  return fmt::format("http://127.0.0.1:{}{}", port_, kStartPath);
}

namespace {

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    default: return "Bad Request";
  }
}

void answer(int fd, int status, std::string_view text, std::string_view extra_headers = {}) {
  const std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n"
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n{}\r\n{}",
      status, reason_of(status), text.size(), extra_headers, text);
  size_t off = 0;
  while (off < reply.size()) {
    const ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

struct BrowserRequest {
  std::string target;
  std::string cookie;  // the Cookie header, empty without one
};

// One request's target and cookies from its head (read up to its blank line); none when it is not
// a GET.
std::optional<BrowserRequest> parse_request(const std::string& head) {
  const auto head_end = head.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::string_view rest(head.data(), head_end);
  const auto line_end = rest.find("\r\n");
  std::string_view line = rest.substr(0, line_end);
  if (!line.starts_with("GET ")) return std::nullopt;
  line.remove_prefix(4);
  BrowserRequest r;
  r.target = std::string(line.substr(0, line.find(' ')));
  rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view h = rest.substr(0, end);
    if (const auto colon = h.find(':'); colon != std::string_view::npos && lower(h.substr(0, colon)) == "cookie") {
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      if (!r.cookie.empty()) r.cookie += "; ";
      r.cookie += v;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return r;
}

// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

}  // namespace

HvExpected<std::string> LoopbackRedirect::wait(std::string_view state, std::chrono::milliseconds timeout, const RedirectIssuer& iss,
                                               std::stop_token stop, std::string_view timeout_text, FreshPage fresh_page) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  // Cookies are kept per host and not per port: the name carries the port.
  const std::string cookie_name = fmt::format("kivo_sign_in_{}", port_);
  // The connections being read, side by side: a browser keeps spare connections open that may
  // never send anything, and one of them must not hold the redirect behind it.
  struct Connection {
    int fd;
    std::string head;
    Clock::time_point until;
  };
  std::vector<Connection> open;
  struct CloseAll {
    std::vector<Connection>& open;
    ~CloseAll() {
      for (auto& c : open) ::close(c.fd);
    }
  } close_all{open};
  // One whole request: answered, and the wait's end when it ends the sign-in.
  auto serve = [&](int conn, const BrowserRequest& request) -> std::optional<HvExpected<std::string>> {
    std::string_view t = request.target;
    const auto q = t.find('?');
    const std::string_view path = t.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
    if (path == kStartPath && !authorization_url_.empty()) {
      // The page the opener was given: it sends the browser on to the authorization address once,
      // and the redirect is taken back only from the browser that came here. Once used, a fresh
      // page takes its place where the user is shown the address.
      if (std::string(query) != fresh_query_) {
        answer(conn, 410, "This sign-in page was opened already. Open the sign-in again from Kivo, or Cancel it there and try again.");
        return std::nullopt;
      }
      start_taken_ = true;
      visit_cookie_ = base::to_hex(base::random_bytes(16));
      answer(conn, 302, "Continue to sign in.",
             fmt::format("Location: {}\r\nSet-Cookie: {}={}; Path={}; HttpOnly; SameSite=Lax\r\n", authorization_url_, cookie_name, visit_cookie_,
                         path_));
      fresh_query_ = "visit=" + base::to_hex(base::random_bytes(8));
      if (fresh_page) fresh_page(fmt::format("http://127.0.0.1:{}{}?{}", port_, kStartPath, fresh_query_));
      return std::nullopt;
    }
    if (path != path_) {
      answer(conn, 404, "Not found.");
      return std::nullopt;
    }
    auto got_state = query_value(query, "state");
    if (!got_state || !constant_time_equals(*got_state, state)) {
      // Someone else's redirect (or a forged one): refused, and the real one still waited for.
      base::log::warn(kTarget, "A sign-in redirect came back with the wrong state; ignored");
      answer(conn, 400, "This sign-in answer does not belong to the sign-in under way.");
      return std::nullopt;
    }
    if (!authorization_url_.empty()) {
      auto cookie = cookie_value(request.cookie, cookie_name);
      if (!start_taken_ || !cookie || !constant_time_equals(*cookie, visit_cookie_)) {
        base::log::warn(kTarget, "A sign-in redirect came back from another browser than the one the sign-in was opened in; ignored");
        answer(conn, 400, "This sign-in answer does not come from the browser the sign-in was opened in.");
        return std::nullopt;
      }
    }
    // The issuer the answer names (RFC 9207): compared as written whenever it is there, and
    // required when the server said it sends it. Another issuer's answer is a mix-up.
    if (!iss.issuer.empty()) {
      auto got_iss = query_value(query, "iss");
      if ((got_iss && *got_iss != iss.issuer) || (!got_iss && iss.required)) {
        answer(conn, 400, "Sign-in refused: the answer does not come from the authorization server asked.");
        return hv_message(got_iss ? fmt::format("The sign-in answer names the issuer \"{}\", not {}; signing in is refused", *got_iss, iss.issuer)
                                  : fmt::format("The sign-in answer does not name its issuer, which {} says it does; signing in is refused",
                                                iss.issuer));
      }
    }
    if (auto err = query_value(query, "error")) {
      answer(conn, 200, "Sign-in refused. You can close this window.");
      auto description = query_value(query, "error_description");
      return hv_message("The authorization server refused: " + *err + (description ? " (" + *description + ")" : ""));
    }
    auto code = query_value(query, "code");
    if (!code || code->empty()) {
      answer(conn, 400, "The sign-in answer has no code.");
      return hv_message("The authorization server's redirect carried no code");
    }
    answer(conn, 200, "Signed in. You can close this window and return to Kivo.");
    return HvExpected<std::string>(std::move(*code));
  };
  constexpr size_t kMaxHead = 16384;
  for (;;) {
    if (stop.stop_requested()) return hv_message("Sign-in cancelled");
    const auto now = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (left <= 0) return hv_message(std::string(timeout_text));
    // A connection that has not sent its request in time is answered and let go.
    std::erase_if(open, [&](Connection& c) {
      if (c.until > now) return false;
      answer(c.fd, 400, "Not a sign-in answer.");
      ::close(c.fd);
      return true;
    });
    std::vector<pollfd> fds;
    fds.push_back({fd_, POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    // Short polls, so a Cancel ends the wait within a tenth of a second.
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left, 100)));
    if (r <= 0) continue;
    // What the connections sent, in the order they came.
    std::optional<HvExpected<std::string>> ended;
    for (size_t i = 1; i < fds.size() && !ended; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Connection& c = open[i - 1];
      char buf[2048];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(std::exchange(c.fd, -1));
        continue;
      }
      c.head.append(buf, static_cast<size_t>(n));
      if (c.head.find("\r\n\r\n") == std::string::npos && c.head.size() < kMaxHead) continue;
      if (auto request = parse_request(c.head)) ended = serve(c.fd, *request);
      else answer(c.fd, 400, "Not a sign-in answer.");
      ::close(std::exchange(c.fd, -1));
    }
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    if (ended) return std::move(*ended);
    if (!(fds[0].revents & POLLIN)) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // Another user of this machine can reach a loopback port too, from any of the machine's
    // addresses: only this user's browser is answered, so no one else reads the authorization
    // address or hands in a code.
    if (!local_peer::peer_is_this_users(conn)) {
      base::log::warn(kTarget, "Another user of this machine called the sign-in listener; refused");
      answer(conn, 403, "This sign-in belongs to another user.");
      ::close(conn);
      continue;
    }
    open.push_back({conn, {}, Clock::now() + kRequestLimit});
  }
}

HvExpected<void> open_in_desktop_browser(const std::string& url) {
  // Only a web page is opened: a file, a script or another program's handler is not a sign-in.
  if (!base::http::https_or_loopback(url))
    return hv_message(fmt::format("The sign-in address {} is neither https nor http on this machine; it is not opened", url));
  std::fprintf(stderr, "Sign in to continue: open %s\n", url.c_str());
  base::log::info(kTarget, "Sign in to continue: open {}", url);
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return {};
  base::ProcessOptions o;
  o.argv = {"xdg-open", url};
  o.stdout_mode = base::Stdio::Null;
  o.stderr_mode = base::Stdio::Null;
  o.kill_on_destroy = false;
  auto p = base::Process::spawn(o);
  if (!p) {
    // The address is out (standard error, the log) and the listener waits for it all the same.
    base::log::warn(kTarget, "Could not open the browser ({}); open the address by hand: {}", p.error().message, url);
    return {};
  }
  // Reaped on a thread of its own: the opener returns when the browser has the page.
  std::thread([proc = std::make_shared<base::Process>(std::move(*p))] { (void)proc->wait_for(std::chrono::minutes(2)); }).detach();
  return {};
}

// ---- the authorizer ----

struct Authorizer::Metadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string registration_endpoint;
  std::vector<std::string> token_auth_methods;
  std::vector<std::string> code_challenge_methods;
  bool client_id_metadata_document_supported = false;
  // The redirect then carries the issuer (`iss`), and one without it is refused.
  bool iss_parameter_supported = false;
  std::string resource;  // the protected resource's identifier
  std::vector<std::string> scopes_supported;  // the protected resource's
};

Authorizer::Authorizer(std::string server_url, Options options) : server_url_(std::move(server_url)), options_(std::move(options)) {
  if (options_.store) {
    if (auto text = options_.store->load()) {
      if (auto s = read_stored_authorization(*text)) stored_ = std::move(*s);
    }
  }
}

int64_t Authorizer::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Authorizer::server_name() const {
  if (!options_.server_name.empty()) return options_.server_name;
  auto u = base::parse_url(server_url_);
  return u ? u->host : server_url_;
}

void Authorizer::forget() {
  std::lock_guard lk(mu_);
  stored_.tokens.reset();
  stored_.client.reset();
  stored_.ended_account.clear();
  stored_.renewal_refused = false;
  metadata_.reset();
  refresh_tried_ = false;
  persist();
}

void Authorizer::connected() {
  std::lock_guard lk(mu_);
  connected_ = true;
}

bool Authorizer::has_tokens() const {
  std::lock_guard lk(mu_);
  return stored_.tokens.has_value();
}

std::string Authorizer::account() const {
  std::lock_guard lk(mu_);
  return stored_.tokens ? stored_.tokens->account : std::string();
}

void Authorizer::persist() {
  if (!options_.store) return;
  if (auto r = options_.store->save(to_json_text(stored_)); !r)
    base::log::warn(kTarget, "Could not keep the MCP server's authorization: {}", r.error().to_string());
}

HvExpected<std::optional<std::string>> Authorizer::authorization() {
  std::unique_lock lk(mu_);
  renewal_failed_.reset();
  if (!stored_.tokens) return std::nullopt;
  if (stored_.tokens->refresh_token && renewal_due(*stored_.tokens, now())) {
    const std::string seen = stored_.tokens->access_token;
    lk.unlock();
    auto r = refresh(seen);
    lk.lock();
    if (r.kind != Renewal::Renewed) base::log::info(kTarget, "Renewing the sign-in to {} failed: {}", server_url_, r.why);
    // Cancelled: the request is not sent with the token that ran out, only to be refused.
    if (r.kind == Renewal::Cancelled) return hv_message(r.why);
    // Kept: the old token goes out, and when the server refuses it the request fails with why.
    if (r.kind == Renewal::Kept) renewal_failed_ = r.why;
    if (!stored_.tokens) return std::nullopt;
  }
  return std::optional<std::string>("Bearer " + stored_.tokens->access_token);
}

std::optional<std::string> Authorizer::held_authorization() {
  std::lock_guard lk(mu_);
  if (!stored_.tokens) return std::nullopt;
  return "Bearer " + stored_.tokens->access_token;
}

HvExpected<void> Authorizer::refused(int status, std::string_view www_authenticate) {
  const Challenge challenge = parse_challenge(www_authenticate);
  std::string refused_token;
  {
    std::lock_guard lk(mu_);
    if (stored_.tokens) refused_token = stored_.tokens->access_token;
  }
  std::lock_guard one_at_a_time(sign_in_mu_);
  {
    // Another request was refused at the same time and its sign-in has finished: its tokens are
    // tried first (a scope refusal asks again, its tokens being the ones refused).
    std::lock_guard lk(mu_);
    if (status == 401 && stored_.tokens && stored_.tokens->access_token != refused_token) return {};
    // A sign-in already waits for the browser: this call fails as the first one did.
    if (waiting_) return hv_message(*waiting_);
    // The renewal before this request could not reach the authorization server: the refusal of
    // the old token is answered with that, the tokens kept for the next connect (a server down
    // for a moment does not send the user to the browser).
    if (renewal_failed_ && stored_.tokens && stored_.tokens->access_token == refused_token) {
      const std::string why = *std::exchange(renewal_failed_, std::nullopt);
      refresh_tried_ = false;
      return hv_message(why);
    }
  }
  bool try_refresh = false;
  {
    std::lock_guard lk(mu_);
    // A 401 to a token that has a refresh token: the token may have ended early; one refresh is
    // tried before the user is asked again.
    try_refresh = status == 401 && stored_.tokens && stored_.tokens->refresh_token && !refresh_tried_;
    refresh_tried_ = true;
  }
  if (try_refresh) {
    auto r = refresh(refused_token);
    if (r.kind == Renewal::Renewed) return {};
    if (r.kind == Renewal::Kept || r.kind == Renewal::Cancelled) {
      std::lock_guard lk(mu_);
      refresh_tried_ = false;
      return hv_message(r.why);
    }
    base::log::info(kTarget, "{}", r.why);
  }
  return authorize(challenge);
}

HvExpected<void> Authorizer::sign_in(std::string_view www_authenticate) {
  std::lock_guard one_at_a_time(sign_in_mu_);
  return authorize(parse_challenge(www_authenticate));
}

HvExpected<void> Authorizer::authorize(const Challenge& challenge) {
  {
    std::lock_guard lk(mu_);
    // Nobody is there to finish a sign-in in the browser: the connect says so, and nothing opens.
    if (!options_.attended && !connected_) return hv_message(std::string(kSignInToContinue));
  }
  if (!options_.open_browser) return hv_message("Signing in needs a browser, and none is available");
  // The sign-in is on the board (and its Cancel works) from its first request on; the address
  // follows once it is known.
  std::stop_token stop;
  bool on_board = false;
  if (options_.board) {
    stop = options_.board->begin(options_.board_key, PendingSignIn{server_name(), {}, SignInStep::LookUp});
    on_board = true;
  }
  bool handed_on = false;
  auto done = authorize(challenge, stop, handed_on);
  // The browser step, when it runs on, takes the board entry off itself.
  if (on_board && !handed_on) options_.board->end(options_.board_key, stop);
  return done;
}

HvExpected<void> Authorizer::authorize(const Challenge& challenge, std::stop_token stop, bool& handed_on) {
  Discovery discovery{std::chrono::steady_clock::now() + options_.discovery_timeout, options_.discovery_timeout, stop};
  // Discovery: the protected resource's metadata, then its authorization server's.
  auto md = std::make_shared<Metadata>();
  if (auto r = require_https("MCP server's address", server_url_); !r) return r;
  std::optional<json> prm;
  std::vector<std::string> prm_urls;
  if (challenge.resource_metadata) {
    if (auto r = require_https("protected resource metadata address", *challenge.resource_metadata); !r) return r;
    prm_urls.push_back(*challenge.resource_metadata);
  }
  for (auto& u : protected_resource_metadata_urls(server_url_)) prm_urls.push_back(std::move(u));
  for (const auto& u : prm_urls) {
    auto j = get_json(u, nullptr, &discovery);
    if (j) {
      prm = std::move(*j);
      break;
    }
    if (stop.stop_requested()) return hv_message("Sign-in cancelled");
    if (discovery.timed_out || discovery.over()) return hv_message(discovery.silence("The MCP server's metadata address " + u));
    base::log::debug(kTarget, "No protected resource metadata at {}: {}", u, j.error().to_string());
  }
  if (prm) {
    md->resource = text_of(*prm, "resource");
    if (md->resource.empty())
      return hv_message(fmt::format("The MCP server {} describes no resource in its metadata; signing in is refused", server_url_));
    if (!resource_names_server(md->resource, server_url_))
      return hv_message(fmt::format("The MCP server {} describes the resource \"{}\", which is not the server itself; signing in is refused",
                                    server_url_, md->resource));
    md->scopes_supported = list_of(*prm, "scopes_supported");
    auto servers = list_of(*prm, "authorization_servers");
    if (!servers.empty()) md->issuer = servers.front();
  }
  if (md->issuer.empty()) {
    // Servers of the protocol's 2025-03-26 revision have no resource metadata: the authorization server is
    // the MCP server's own origin.
    auto origin = origin_of(server_url_);
    if (!origin) return hv_message("The MCP server's address is not absolute: " + server_url_);
    md->issuer = *origin;
  }
  if (auto r = require_https("authorization server", md->issuer); !r) return r;
  std::optional<json> asm_doc;
  bool answered = false;
  std::string unanswered_why;
  for (const auto& u : authorization_server_metadata_urls(md->issuer)) {
    bool unanswered = false;
    auto j = get_json(u, &unanswered, &discovery);
    if (stop.stop_requested()) return hv_message("Sign-in cancelled");
    if (!j && (discovery.timed_out || discovery.over()))
      return hv_message(discovery.silence(fmt::format("The authorization server {} ({})", md->issuer, u)));
    if (j) {
      // The metadata is the issuer's own only when it says so, character for character: another
      // issuer's would send the user's code and tokens to its endpoints.
      if (auto named = text_of(*j, "issuer"); named != md->issuer)
        return hv_message(fmt::format("The authorization server metadata at {} names the issuer \"{}\", not {}; signing in is refused", u,
                                      named, md->issuer));
      asm_doc = std::move(*j);
      break;
    }
    if (!unanswered) answered = true;
    else if (unanswered_why.empty()) unanswered_why = j.error().to_string();
    base::log::debug(kTarget, "No authorization server metadata at {}: {}", u, j.error().to_string());
  }
  // A server that does not answer at all is down, not a server without metadata: the browser is
  // not sent to an address that cannot answer either.
  if (!asm_doc && !answered)
    return hv_message(fmt::format("The authorization server {} does not answer: {}", md->issuer, unanswered_why));
  if (!asm_doc) {
    auto origin = origin_of(md->issuer);
    md->authorization_endpoint = *origin + "/authorize";
    md->token_endpoint = *origin + "/token";
    md->registration_endpoint = *origin + "/register";
    md->code_challenge_methods = {"S256"};
  } else {
    md->authorization_endpoint = text_of(*asm_doc, "authorization_endpoint");
    md->token_endpoint = text_of(*asm_doc, "token_endpoint");
    md->registration_endpoint = text_of(*asm_doc, "registration_endpoint");
    md->token_auth_methods = list_of(*asm_doc, "token_endpoint_auth_methods_supported");
    md->code_challenge_methods = list_of(*asm_doc, "code_challenge_methods_supported");
    md->client_id_metadata_document_supported = asm_doc->value("client_id_metadata_document_supported", false);
    if (auto it = asm_doc->find("authorization_response_iss_parameter_supported"); it != asm_doc->end() && it->is_boolean())
      md->iss_parameter_supported = it->get<bool>();
  }
  if (md->authorization_endpoint.empty() || md->token_endpoint.empty())
    return hv_message("The authorization server " + md->issuer + " names no authorization or token endpoint");
  if (auto r = require_https("authorization endpoint", md->authorization_endpoint); !r) return r;
  if (auto r = require_https("token endpoint", md->token_endpoint); !r) return r;
  if (!md->registration_endpoint.empty())
    if (auto r = require_https("registration endpoint", md->registration_endpoint); !r) return r;
  if (!contains(md->code_challenge_methods, "S256"))
    return hv_message("The authorization server " + md->issuer + " does not offer PKCE with S256; signing in is refused");

  // The scopes: the challenge's, else the resource's, else none.
  std::string scope;
  if (challenge.scope) {
    scope = *challenge.scope;
  } else {
    for (size_t i = 0; i < md->scopes_supported.size(); ++i) scope += (i ? " " : "") + md->scopes_supported[i];
  }

  // The client: pre-registered, a metadata document, or registered now.
  std::optional<ClientRegistration> client;
  std::unique_ptr<LoopbackRedirect> listener;
  {
    std::lock_guard lk(mu_);
    if (stored_.issuer != md->issuer) {
      // Another authorization server: what was kept belongs to the old one.
      stored_ = StoredAuthorization{md->issuer, {}, std::nullopt, std::nullopt};
    }
  }
  if (options_.pre_registered) {
    client = options_.pre_registered;
  } else if (options_.client_metadata_url && md->client_id_metadata_document_supported) {
    client = ClientRegistration{*options_.client_metadata_url, std::nullopt, "none", {}};
  } else {
    std::lock_guard lk(mu_);
    if (stored_.client) client = stored_.client;
  }
  uint16_t port = options_.redirect_port;
  if (client && !client->redirect_uri.empty()) {
    if (auto u = base::parse_url(client->redirect_uri); u && u->port) port = *u->port;
  }
  {
    auto l = LoopbackRedirect::open(port);
    if (!l && port != 0 && client && !options_.pre_registered && client->client_id != options_.client_metadata_url.value_or("")) {
      // The dynamic registration's port is taken now: register again on another.
      client.reset();
      l = LoopbackRedirect::open(0);
    }
    if (!l) return std::unexpected(l.error());
    listener = std::move(*l);
  }
  const std::string redirect_uri = listener->redirect_uri();
  if (!client) {
    if (md->registration_endpoint.empty())
      return hv_message("The authorization server " + md->issuer + " takes no registration, and no client ID is set for it");
    std::string method = "none";
    if (!md->token_auth_methods.empty() && !contains(md->token_auth_methods, "none"))
      method = contains(md->token_auth_methods, "client_secret_basic") ? "client_secret_basic" : "client_secret_post";
    json body = {{"client_name", options_.client_name},
                 {"redirect_uris", json::array({redirect_uri})},
                 {"grant_types", json::array({"authorization_code", "refresh_token"})},
                 {"response_types", json::array({"code"})},
                 {"token_endpoint_auth_method", method},
                 {"application_type", "native"}};
    if (!scope.empty()) body["scope"] = scope;
    base::http::Request req;
    req.method = "POST";
    req.url = md->registration_endpoint;
    req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    req.body = body.dump();
    if (options_.board) options_.board->show(options_.board_key, stop, PendingSignIn{server_name(), {}, SignInStep::Register});
    const std::string failed = fmt::format("Registering Kivo with {} failed: ", server_name());
    auto a = ask(std::move(req), stop, options_.step_timeout);
    if (!a) return hv_message(a.error().cancelled ? std::string("Sign-in cancelled") : failed + a.error().words);
    auto j = base::json::parse_outside<json>(a->body, false);
    if (a->cut || a->status < 200 || a->status > 299 || j.is_discarded() || !j.is_object() || text_of(j, "client_id").empty()) {
      const std::string summary = a->cut ? std::string() : answer_summary(a->body);
      return hv_message(fmt::format("{}{} answered {}{}", failed, md->registration_endpoint, a->status, summary.empty() ? "" : ": " + summary));
    }
    ClientRegistration r;
    r.client_id = text_of(j, "client_id");
    if (j.contains("client_secret") && j["client_secret"].is_string()) r.client_secret = j["client_secret"].get<std::string>();
    r.token_endpoint_auth_method = text_of(j, "token_endpoint_auth_method");
    if (r.token_endpoint_auth_method.empty()) r.token_endpoint_auth_method = r.client_secret ? method : "none";
    r.redirect_uri = redirect_uri;
    client = r;
    std::lock_guard lk(mu_);
    stored_.client = std::move(r);
    persist();
  }

  // The browser step.
  const std::string state = base::to_hex(base::random_bytes(16));
  const std::string verifier = new_code_verifier();
  const std::string resource = md->resource.empty() ? canonical_resource(server_url_) : md->resource;
  std::vector<std::pair<std::string, std::string>> q = {{"response_type", "code"},
                                                        {"client_id", client->client_id},
                                                        {"redirect_uri", redirect_uri},
                                                        {"state", state},
                                                        {"code_challenge", s256_code_challenge(verifier)},
                                                        {"code_challenge_method", "S256"},
                                                        {"resource", resource}};
  if (!scope.empty()) q.emplace_back("scope", scope);
  const std::string url =
      md->authorization_endpoint + (md->authorization_endpoint.find('?') == std::string::npos ? "?" : "&") + form_encode(q);
  base::log::info(kTarget, "Signing in to {} at {}", server_url_, md->issuer);
  md->resource = resource;
  // The opener and the board get the listener's one-use page, never the address itself: a
  // process's arguments are every local user's to read, and this one carries the state and the
  // challenge (and the redirect is taken only from the browser that visited the page).
  const std::string page = listener->start_page(url);
  const PendingSignIn shown{server_name(), page};
  if (options_.board) options_.board->show(options_.board_key, stop, shown);
  if (stop.stop_requested()) return hv_message("Sign-in cancelled");
  if (auto opened = options_.open_browser(page); !opened) return std::unexpected(opened.error());
  // Named as the user knows the server (the integration's name), not by its issuer's address.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options_.sign_in_timeout).count();
  const std::string timed_out =
      minutes > 0 ? fmt::format("Sign-in timed out after {} minute{}: the browser did not come back from {}'s sign-in page", minutes,
                                minutes == 1 ? "" : "s", server_name())
                  : fmt::format("Sign-in timed out: the browser did not come back from {}'s sign-in page", server_name());
  // A fresh page for the one the browser used, shown where the user waits.
  LoopbackRedirect::FreshPage fresh_page = [board = options_.board, key = options_.board_key, stop, server = server_name()](const std::string& p) {
    if (board) board->show(key, stop, PendingSignIn{server, p});
  };
  // The browser step and the code's redemption; the board shows the step until it ends.
  handed_on = true;
  auto finish = [md, client = *client, state, redirect_uri, verifier, stop, timed_out, fresh_page = std::move(fresh_page),
                 listener = std::shared_ptr<LoopbackRedirect>(std::move(listener))](Authorizer& self) -> HvExpected<void> {
    auto code =
        listener->wait(state, self.options_.sign_in_timeout, {md->issuer, md->iss_parameter_supported}, stop, timed_out, fresh_page);
    // The code's exchange stays on the board, its Cancel with it, until it ends.
    if (code && self.options_.board)
      self.options_.board->show(self.options_.board_key, stop, PendingSignIn{self.server_name(), {}, SignInStep::Token});
    auto redeemed = code ? self.redeem(*md, client, *code, redirect_uri, verifier, stop) : HvExpected<void>(std::unexpected(code.error()));
    if (self.options_.board) self.options_.board->end(self.options_.board_key, stop);
    if (!redeemed) return redeemed;
    std::lock_guard lk(self.mu_);
    self.metadata_ = md;
    if (self.stored_.tokens && !self.stored_.tokens->account.empty())
      base::log::info(kTarget, "Signed in to {} as {}", self.server_url_, self.stored_.tokens->account);
    return {};
  };
  bool in_background = false;
  {
    std::lock_guard lk(mu_);
    in_background = connected_;
  }
  if (!in_background) return finish(*this);
  // A call after the connect: the user finishes in the browser while the call fails now.
  const std::string waiting = fmt::format("{}: {}", shown.prompt(), page);
  {
    std::lock_guard lk(mu_);
    waiting_ = waiting;
  }
  std::thread([self = shared_from_this(), finish = std::move(finish)]() mutable {
    auto done = finish(*self);
    if (!done) base::log::warn(kTarget, "The sign-in to {} did not finish: {}", self->server_url_, done.error().to_string());
    std::lock_guard lk(self->mu_);
    self->waiting_.reset();
  }).detach();
  return hv_message(waiting);
}

namespace {

// A token request that did not end in tokens.
struct TokenFailure {
  // No answer (refused, silent, cut off) or a 5xx; the user's Cancel; the grant refused (RFC 6749,
  // section 5.2); any other answer that is not tokens.
  enum class Kind { Unanswered, Cancelled, Refused, Other };
  Kind kind = Kind::Other;
  // "<url> did not answer within 10 s", "<url> answered 400: invalid_grant (the token is spent)"
  std::string detail;
  std::string code;  // the answer's "error", when it named one
};

std::expected<Tokens, TokenFailure> ask_for_tokens(const std::string& token_endpoint, const ClientRegistration& client,
                                                   const std::string& method, std::vector<std::pair<std::string, std::string>> form,
                                                   int64_t now, std::stop_token stop, std::chrono::milliseconds limit) {
  using Kind = TokenFailure::Kind;
  base::http::Request req;
  req.method = "POST";
  req.url = token_endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  if (method == "client_secret_basic" && client.client_secret) {
    // RFC 6749, section 2.3.1: both parts form-encoded before the base64.
    req.headers.push_back({"Authorization", "Basic " + base::base64_encode(base::http::percent_encode(client.client_id) + ":" +
                                                                             base::http::percent_encode(*client.client_secret))});
  } else {
    form.emplace_back("client_id", client.client_id);
    if (method == "client_secret_post" && client.client_secret) form.emplace_back("client_secret", *client.client_secret);
  }
  req.body = form_encode(form);
  auto a = ask(std::move(req), stop, limit);
  if (!a) return std::unexpected(TokenFailure{a.error().cancelled ? Kind::Cancelled : Kind::Unanswered, a.error().words, {}});
  if (a->cut) return std::unexpected(TokenFailure{Kind::Other, fmt::format("{} answered more than {} bytes", token_endpoint, kMaxAnswerBytes), {}});
  auto j = base::json::parse_outside<json>(a->body, false);
  if (a->status != 200 || j.is_discarded() || !j.is_object() || text_of(j, "access_token").empty()) {
    TokenFailure f;
    f.code = j.is_object() ? text_of(j, "error") : std::string();
    const std::string summary = answer_summary(a->body);
    f.detail = a->status == 200 ? fmt::format("{} answered no access token", token_endpoint)
                                : fmt::format("{} answered {}{}", token_endpoint, a->status, summary.empty() ? "" : ": " + summary);
    // A server that is down or overloaded answers 5xx: as good as no answer, and nothing refused.
    f.kind = a->status >= 500 ? Kind::Unanswered : a->status >= 400 && grant_refused(f.code) ? Kind::Refused : Kind::Other;
    return std::unexpected(std::move(f));
  }
  Tokens t;
  t.access_token = text_of(j, "access_token");
  t.token_type = text_of(j, "token_type");
  if (j.contains("refresh_token") && j["refresh_token"].is_string()) t.refresh_token = j["refresh_token"].get<std::string>();
  if (j.contains("expires_in") && j["expires_in"].is_number()) {
    // The server's number, held to a sane lifetime: a value past what the clock holds would
    // overflow into the past (and the token be renewed on every request), one below zero is so.
    constexpr double kShortest = 10, kLongest = 10.0 * 365 * 24 * 3600;
    const double lifetime = j["expires_in"].get<double>();
    t.expires_at = now + static_cast<int64_t>(lifetime >= kShortest ? std::min(lifetime, kLongest) : kShortest);
    t.issued_at = now;
  }
  t.scope = text_of(j, "scope");
  t.account = account_of(j);
  return t;
}

// The `<title>` of an HTML page, its blanks folded; empty without one.
std::string html_title(std::string_view body) {
  const std::string low = lower(body.substr(0, std::min<size_t>(body.size(), 65536)));
  const size_t open = low.find("<title");
  if (open == std::string::npos) return {};
  const size_t start = low.find('>', open);
  const size_t end = start == std::string::npos ? start : low.find("</title", start);
  if (end == std::string::npos) return {};
  std::string out;
  for (char c : body.substr(start + 1, end - start - 1)) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool grant_refused(std::string_view code) { return code == "invalid_grant" || code == "unauthorized_client"; }

bool renewal_due(const Tokens& t, int64_t now) {
  if (!t.expires_at) return false;
  int64_t ahead = 0;
  if (t.issued_at && *t.expires_at > *t.issued_at) ahead = (*t.expires_at - *t.issued_at) / kRenewalShareDivisor;
  return now >= *t.expires_at - ahead;
}

std::string answer_summary(std::string_view body) {
  constexpr size_t kLongest = 200;
  auto clip = [](std::string s) {
    s = base::utf8_lossy(s);
    if (s.size() > kLongest) s = base::utf8_lossy(s.substr(0, kLongest)) + "…";
    return s;
  };
  auto j = base::json::parse_outside<json>(body, false);
  if (j.is_object()) {
    // RFC 6749's error answer, or the "error"/"message" most JSON APIs answer with (an "error"
    // that is an object carries its own "message").
    const json* e = &j;
    if (auto it = j.find("error"); it != j.end() && it->is_object()) e = &*it;
    std::string code = text_of(*e, "error");
    if (code.empty()) code = text_of(*e, "code");
    std::string says = text_of(*e, "error_description");
    if (says.empty()) says = text_of(*e, "message");
    if (!code.empty() && !says.empty()) return clip(code + " (" + says + ")");
    if (!code.empty() || !says.empty()) return clip(code + says);
  }
  if (auto title = html_title(body); !title.empty()) return clip(title);
  std::string text(body);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const bool plain = text.find('<') == std::string::npos && text.find('\n') == std::string::npos && text.find('{') != 0;
  return plain ? clip(text) : std::string();
}

HvExpected<Tokens> request_tokens(const std::string& token_endpoint, const ClientRegistration& client, const std::string& method,
                                  std::vector<std::pair<std::string, std::string>> form, int64_t now) {
  auto t = ask_for_tokens(token_endpoint, client, method, std::move(form), now, {}, kExchangeLimit);
  if (!t) return hv_message("The token request failed: " + t.error().detail);
  return std::move(*t);
}

std::string state_of(std::string_view authorization_url) {
  const auto q = authorization_url.find('?');
  if (q == std::string_view::npos) return {};
  return query_value(authorization_url.substr(q + 1), "state").value_or("");
}

HvExpected<void> Authorizer::redeem(const Metadata& md, const ClientRegistration& client, const std::string& code,
                                    const std::string& redirect_uri, const std::string& verifier, std::stop_token stop) {
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect_uri}, {"code_verifier", verifier}};
  if (!md.resource.empty()) form.emplace_back("resource", md.resource);
  auto t = ask_for_tokens(md.token_endpoint, client, choose_token_auth_method(client, md.token_auth_methods), std::move(form), now(), stop,
                          options_.step_timeout);
  if (!t) {
    if (t.error().kind == TokenFailure::Kind::Cancelled) return hv_message("Sign-in cancelled");
    return hv_message(fmt::format("Finishing the sign-in to {} failed: {}", server_name(), t.error().detail));
  }
  {
    std::lock_guard lk(mu_);
    stored_.issuer = md.issuer;
    stored_.token_endpoint = md.token_endpoint;
    stored_.tokens = std::move(*t);
    stored_.ended_account.clear();
    stored_.renewal_refused = false;
    refresh_tried_ = false;
    persist();
  }
  // Signed in afresh: no failed renewal stands for these tokens.
  if (options_.board) options_.board->note_renewal(options_.board_key, std::nullopt);
  return {};
}

Authorizer::Renewed Authorizer::refresh(const std::string& seen) {
  const uint64_t arrived = renewals_ended_.load();
  std::lock_guard one_at_a_time(refresh_mu_);
  // A renewal of these very tokens failed while this request waited for its turn: its answer is
  // this one's (asking again at once would only make this request wait as long again).
  if (renewals_ended_.load() != arrived && last_renewal_token_ == seen &&
      (last_renewal_.kind == Renewal::Kept || last_renewal_.kind == Renewal::Cancelled))
    return last_renewal_;
  Renewed r = renew(seen);
  last_renewal_token_ = seen;
  last_renewal_ = r;
  renewals_ended_.fetch_add(1);
  // A failure the user did not ask for stays on the board for the card of a live connection; a
  // refused grant speaks for itself (the tokens are gone).
  if (options_.board)
    options_.board->note_renewal(options_.board_key, r.kind == Renewal::Kept ? std::optional(r.why) : std::nullopt);
  return r;
}

Authorizer::Renewed Authorizer::renew(const std::string& seen) {
  std::optional<Tokens> tokens;
  std::shared_ptr<Metadata> md;
  ClientRegistration client;
  bool live = false;  // the renewal of a connection that is up, for one of its calls
  {
    std::lock_guard lk(mu_);
    tokens = stored_.tokens;
    md = metadata_;
    live = connected_;
    if (options_.pre_registered) {
      client = *options_.pre_registered;
    } else if (stored_.client) {
      client = *stored_.client;
    } else {
      return {Renewal::Kept, "No client to renew the sign-in with"};
    }
  }
  // Renewed by another request while this one waited for its turn.
  if (tokens && tokens->access_token != seen) return {Renewal::Renewed, {}};
  if (!tokens || !tokens->refresh_token) return {Renewal::Kept, "No refresh token"};
  // On the board from its first request, so the card shows the renewal and its Cancel ends it;
  // not over a sign-in already waiting there (a scope's), which it would end.
  std::stop_token stop;
  if (options_.board && !options_.board->pending(options_.board_key)) stop = options_.board->begin(options_.board_key, PendingSignIn{server_name(), {}, SignInStep::Renew});
  struct OffBoard {
    const Options& o;
    const std::stop_token& stop;
    ~OffBoard() {
      if (o.board && stop.stop_possible()) o.board->end(o.board_key, stop);
    }
  } off_board{options_, stop};
  // Kivo quits: the board ends every renewal as it begins, before it asks anything.
  if (stop.stop_requested()) return {Renewal::Cancelled, "Sign-in cancelled"};
  Discovery bound{std::chrono::steady_clock::now() + options_.step_timeout, options_.step_timeout, stop};
  // What comes next: a connect that failed renews at the next connect; a live connection's next
  // call asks again.
  const auto kept = [&](std::string_view why) {
    return Renewed{Renewal::Kept, fmt::format("The sign-in to {} could not be renewed: {}. The sign-in is kept, and {}", server_name(), why,
                                              live ? "the next call tries again" : "the next connect renews it")};
  };
  // `detail` names the address and what it did: "<url> could not be reached", "<url> did not answer
  // within 10 s", "<url> answered 503: <summary>".
  const auto at_server = [&](std::string_view detail) { return kept(fmt::format("its authorization server at {}", detail)); };
  if (!md) {
    // After a restart: the issuer kept, its metadata read again.
    md = std::make_shared<Metadata>();
    {
      std::lock_guard lk(mu_);
      md->issuer = stored_.issuer;
      md->token_endpoint = stored_.token_endpoint;
    }
    std::string silent;
    for (const auto& u : md->token_endpoint.empty() ? authorization_server_metadata_urls(md->issuer) : std::vector<std::string>{}) {
      bool no_answer = false;
      auto j = get_json(u, &no_answer, &bound);
      if (stop.stop_requested()) return {Renewal::Cancelled, "Sign-in cancelled"};
      if (!j) {
        if (no_answer && silent.empty()) silent = j.error().to_string();
        if (bound.timed_out || bound.over()) return at_server(fmt::format("{} did not answer within {} s", u, bound.limit / std::chrono::seconds(1)));
        continue;
      }
      if (text_of(*j, "issuer") != md->issuer) return kept("the authorization server metadata at " + u + " names another issuer");
      md->token_endpoint = text_of(*j, "token_endpoint");
      md->token_auth_methods = list_of(*j, "token_endpoint_auth_methods_supported");
      break;
    }
    if (md->token_endpoint.empty() && !silent.empty()) return at_server(silent);
    if (md->token_endpoint.empty()) return kept("the authorization server's token endpoint is unknown");
    if (auto r = require_https("token endpoint", md->token_endpoint); !r) return kept(r.error().to_string());
    md->resource = canonical_resource(server_url_);
  }
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"}, {"refresh_token", *tokens->refresh_token}};
  if (!md->resource.empty()) form.emplace_back("resource", md->resource);
  auto t = ask_for_tokens(md->token_endpoint, client, choose_token_auth_method(client, md->token_auth_methods), std::move(form), now(), stop,
                          bound.left());
  std::lock_guard lk(mu_);
  if (!t) {
    switch (t.error().kind) {
      case TokenFailure::Kind::Cancelled: return {Renewal::Cancelled, "Sign-in cancelled"};
      case TokenFailure::Kind::Unanswered:
      case TokenFailure::Kind::Other: return at_server(t.error().detail);
      case TokenFailure::Kind::Refused: break;
    }
    // The server refused the grant itself (spent or revoked): the tokens are of no more use, and
    // the next refusal signs in again.
    stored_.ended_account = tokens->account;
    stored_.renewal_refused = true;
    stored_.tokens.reset();
    persist();
    return {Renewal::Refused, fmt::format("{}'s authorization server refused to renew the sign-in ({})", server_name(), t.error().detail)};
  }
  if (!t->refresh_token) t->refresh_token = tokens->refresh_token;
  if (t->account.empty()) t->account = tokens->account;
  stored_.tokens = std::move(*t);
  metadata_ = md;
  persist();
  return {Renewal::Renewed, {}};
}

}  // namespace kivo::mcp_client::oauth
