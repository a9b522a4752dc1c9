/*
 * Works out where ZeroClaw's gateway listens and how to reach it, then talks to it over local
 * HTTP. Settings start from defaults, take the TOML configuration's values and are last overlaid
 * with ZEROCLAW_ environment overrides; gateway_of turns the result, plus a port the user may have
 * saved, into a Gateway, from which the health, token and pairing calls take address, TLS and
 * certificate. Nothing is cached, so a Gateway is a snapshot that goes stale when the file or the
 * environment changes. A configuration that cannot be read or parsed counts as one with no
 * settings.
 */
#include "core/harness_manager/zeroclaw.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <arpa/inet.h>
#include <unistd.h>
#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/credentials/store.hpp"
#include "core/db/harness/config_files.hpp"
#include "core/local_peer/local_peer.hpp"
#include "core/logging.hpp"

namespace kivo::harness_manager::zeroclaw {

namespace {
constexpr std::string_view kLog = "harness_manager::zeroclaw";

// The port is kept apart from the host, so a colon can only belong to an IPv6 address: ::1 with
// port 8080 must be joined as [::1]:8080, or the port would read as one more group of the address.
std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// Each request builds its own client from the Gateway it is given, so a changed port or
// certificate needs no invalidation. The caller's total bounds the whole exchange, while
// connecting never gets more than 2 seconds of it.
base::http::Client local_client(const Gateway& g, std::chrono::milliseconds total) {
  base::http::Options o;
  o.connect_timeout = std::chrono::milliseconds(2000);
  o.total_timeout = total;
  // A proxy named in the environment would resolve a loopback address to itself and not to this
  // machine's gateway.
  o.ignore_proxy_environment = true;
  // Host and port are captured by value because the callback lives inside the client that is
  // returned, beyond the reference g. The check looks at the connected socket, so it judges the
  // process that really answered.
  o.check_peer = [host = g.host, port = g.port](int fd) { return foreign_gateway(fd, host, port); };
  o.trusted_files = g.trusted_files();
  return base::http::Client(o);
}

// The gateway's own words in an answer: its "error" or "message", else the body as it is.
std::string said(const std::string& body) {
  // A body that is not a JSON object falls through to the plain text below, so an HTML or bare
  // text error still reaches the user.
  auto v = base::json::parse_outside<nlohmann::json>(body, false);
  if (v.is_object()) {
    for (const char* k : {"error", "message"})
      if (auto it = v.find(k); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  std::string text(base::trim_unicode(body));
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text;
}

// The environment as ZeroClaw reads it for its overrides (env_overrides.rs 24-89 apply_env_overrides).
std::vector<EnvOverride> all_overrides() {
  // Only lowercase letters, digits and underscores may follow the prefix, so
  // ZEROCLAW_gateway__port is an override and ZEROCLAW_CONFIG_DIR, whose tail is in capitals, is
  // not.
  constexpr std::string_view kPrefix = "ZEROCLAW_";
  std::vector<EnvOverride> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || !entry.starts_with(kPrefix)) continue;
    const std::string_view tail = entry.substr(kPrefix.size(), eq - kPrefix.size());
    if (tail.empty() || !std::ranges::all_of(tail, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
      continue;
    std::string key;
    // Two underscores become a dot and a single one stays: gateway__path_prefix gives
    // gateway.path_prefix. Pairs are taken from the left, so a___b gives a._b; the extra step of i
    // skips the second underscore of a pair.
    for (size_t i = 0; i < tail.size(); ++i) {
      if (tail.substr(i, 2) == "__") {
        key += '.';
        ++i;
      } else {
        key += tail[i];
      }
    }
    out.push_back({std::string(entry.substr(0, eq)), std::move(key), std::string(entry.substr(eq + 1))});
  }
  // The order of environ is arbitrary; sorting by variable name gives agent_aliases and the
  // warnings a repeatable order.
  std::ranges::sort(out, {}, &EnvOverride::variable);
  return out;
}

// helpers.rs parse_prop_value: a switch is "true" or "false" exactly, a number is Rust's integer
// parse (an optional sign, digits, nothing around them).
std::optional<bool> override_switch(const std::string& v) {
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}
std::optional<int> override_port(const std::string& v) {
  std::string_view digits(v);
  // std::from_chars accepts a minus but no plus, so the plus is taken off first: "+8080" gives
  // 8080.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Testing where the parse ended refuses trailing text such as "80 " or "80x", which from_chars
  // alone would read as 80. Zero is let through as a legal setting; unusable_port deals with it
  // later.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0 || n > 65535) return std::nullopt;
  return static_cast<int>(n);
}

// Validates the address without its scope, since inet_pton knows no "%", but returns the text with
// it. "fe80::1%2" is checked as fe80::1 and comes back whole; "fe80::1%eth0" gives an empty string
// because a scope must be digits here.
std::string ipv6_or_empty(std::string_view text) {
  // A scope ("%2") may follow the address inside the brackets.
  const std::string addr(text.substr(0, text.find('%')));
  if (const size_t pct = text.find('%'); pct != std::string_view::npos) {
    const std::string_view scope = text.substr(pct + 1);
    if (scope.empty() || !std::ranges::all_of(scope, [](char c) { return c >= '0' && c <= '9'; })) return {};
  }
  in6_addr a{};
  return ::inet_pton(AF_INET6, addr.c_str(), &a) == 1 ? std::string(text) : std::string();
}

// An unreadable file and a file that is not TOML both give nullopt, and callers treat them alike;
// only the second leaves a trace, in the debug log.
std::optional<toml::table> parse_config(const std::filesystem::path& file) {
  auto text = base::read_regular_file(file);
  if (!text) return std::nullopt;
  try {
    return toml::parse(*text);
  } catch (const toml::parse_error& e) {
    base::log::debug(kLog, "ZeroClaw configuration is not TOML path={} error={}", file.string(), e.description());
    return std::nullopt;
  }
}
}  // namespace

// Returns the reason to turn the peer on fd away, or nullopt to let the connection go on.
// local_client installs it as the peer check, so every request made through that client passes
// here.
std::optional<std::string> foreign_gateway(int fd, const std::string& host, int port) {
  auto why = local_peer::listener_refusal(fd, host, port, "Stop it, or give ZeroClaw another port");
  if (why) base::log::warn(kLog, "refusing a gateway listener that is not the user's host={} port={}", host, port);
  return why;
}

std::filesystem::path config_path() {
  // schema.rs default_config_dir: HOME when set and not empty, else the home folder UserDirs finds
  // (dirs-sys: the password database's), which also expands a "~" of ZEROCLAW_CONFIG_DIR.
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    // sysconf gives -1 when the system states no limit, hence the fixed size as a fallback.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested. pw_dir points into buffer, so it is copied into home before buffer goes out of
    // scope.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  const std::filesystem::path home_dir(home);
  if (auto dir = db::harness::zeroclaw_config_dir(home_dir)) return *dir / "config.toml";
  return home_dir / ".zeroclaw" / "config.toml";
}

// The override of `key` among `all` (what all_overrides gave: the environment is read once).
std::optional<EnvOverride> env_override(const std::vector<EnvOverride>& all, std::string_view key) {
  for (const auto& o : all)
    if (o.key == key) return o;
  return std::nullopt;
}

// Looks up each setting Kivo writes among the environment's overrides and words one warning per
// hit; an empty list means the written values take effect.
std::vector<std::string> overridden_written_settings() {
  static constexpr std::pair<std::string_view, std::string_view> kWritten[] = {
      {"providers.models.anthropic.default.model", "Model"},
      {"providers.models.anthropic.default.temperature", "Temperature"},
  };
  std::vector<std::string> out;
  const std::vector<EnvOverride> overrides = all_overrides();
  for (const auto& [key, name] : kWritten)
    if (auto o = env_override(overrides, key))
      out.push_back(fmt::format("{} is set in Kivo's environment (to \"{}\"): it beats the {} Kivo writes to ZeroClaw's configuration "
                                "(a gateway Kivo starts has this environment too).",
                                o->variable, o->value, name));
  return out;
}

// Lists the agents of the file first, in the order they are written, then those that only the
// environment creates. A configuration that cannot be parsed still yields the environment's
// agents.
std::vector<std::string> agent_aliases(const std::filesystem::path& file) {
  std::vector<std::string> out;
  if (auto parsed = parse_config(file)) {
    if (const toml::table* agents = (*parsed)["agents"].as_table()) {
      // The table keeps its keys sorted; the file's order is where each one begins.
      std::vector<std::pair<toml::source_position, std::string>> found;
      for (const auto& [key, node] : *agents)
        if (node.is_table()) found.emplace_back(node.source().begin, std::string(key.str()));
      // Two inline tables can begin on the same line, so the column decides between them.
      std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
      });
      for (auto& [_, alias] : found) out.push_back(std::move(alias));
    }
  }
  // env_overrides.rs resolve_path: "agents" is a keyed section, so "agents__<alias>__<field>"
  // creates the agent <alias>.
  for (const auto& o : all_overrides()) {
    if (!o.key.starts_with("agents.")) continue;
    const std::string rest = o.key.substr(7);
    const size_t dot = rest.find('.');
    // The key needs a name and a field after "agents.": agents.main.runtime_profile gives main,
    // while agents.main has no second dot and an empty name has its dot at 0, so neither adds an
    // agent.
    if (dot == std::string::npos || dot == 0) continue;
    std::string alias = rest.substr(0, dot);
    // An override often changes an agent the file already defines, and several overrides may name
    // the same one; each alias is listed once.
    if (std::ranges::find(out, alias) == out.end()) out.push_back(std::move(alias));
  }
  return out;
}

// Finds the agent's runtime profile, then that profile's message cap, and derives a cap from the
// tool iterations if none is set. An unknown alias or profile ends at the derived default, so a
// number always comes back.
size_t history_cap(const std::filesystem::path& file, const std::string& alias) {
  auto parsed = parse_config(file);
  const std::vector<EnvOverride> overrides = all_overrides();
  std::string profile;
  // An override decides even when it is blank: the profile is then empty, the file's choice is not
  // consulted, and the result is the default of 50.
  if (auto o = env_override(overrides, "agents." + alias + ".runtime_profile")) profile = o->value;
  else if (parsed)
    if (const toml::table* agent = (*parsed)["agents"][alias].as_table()) profile = (*agent)["runtime_profile"].value_or(std::string());
  profile = std::string(base::trim_unicode(profile));
  // This points into parsed, which must therefore stay alive and unchanged as long as number is
  // called.
  const toml::table* table = parsed && !profile.empty() ? (*parsed)["runtime_profiles"][profile].as_table() : nullptr;
  // A profile's number: the environment's override (Rust's integer parse) over the file's.
  auto number = [&](const std::string& field) -> std::optional<int64_t> {
    if (profile.empty()) return std::nullopt;
    if (auto o = env_override(overrides, "runtime_profiles." + profile + "." + field)) {
      int64_t n = 0;
      const std::string& v = o->value;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // An override that is negative, empty or has text after its digits is passed over, and the
      // file's value is used instead.
      if (!v.empty() && ec == std::errc() && end == v.data() + v.size() && n >= 0) return n;
    }
    if (!table) return std::nullopt;
    return (*table)[field].value<int64_t>();
  };
  // schema.rs 4014-4029 effective_structured_max_history_messages: the agent's runtime profile's cap
  // as set, else two messages per tool iteration (10 unless the profile sets more than 0) and two,
  // at least 50.
  if (auto cap = number("max_history_messages"); cap && *cap >= 0) return static_cast<size_t>(*cap);
  int64_t iterations = number("max_tool_iterations").value_or(0);
  if (iterations <= 0) iterations = 10;
  // With 10 iterations the sum is 22 and is raised to 50; with 40 it is 82 and stands.
  return std::max<size_t>(static_cast<size_t>(iterations) * 2 + 2, 50);
}

// The order is what gives precedence: defaults of GatewaySettings, then the file, then the
// environment. An override that does not parse leaves the earlier value in place and adds a line
// to problems.
GatewaySettings gateway_settings(const std::filesystem::path& file) {
  GatewaySettings out;
  auto parsed = parse_config(file);
  const toml::table* g = parsed ? (*parsed)["gateway"].as_table() : nullptr;
  // Brings the prefix to a form that Gateway::url can join without checks: empty, or with a
  // leading slash and no trailing one. " zc/ " becomes "/zc", and "/" becomes empty.
  auto set_prefix = [&](const std::string& p) {
    std::string prefix(base::trim_unicode(p));
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty() && prefix.front() != '/') prefix.insert(0, "/");
    out.path_prefix = std::move(prefix);
  };
  if (g) {
    // The host as written: ZeroClaw parses it untrimmed (see bound_host).
    if (auto h = (*g)["host"].value<std::string>()) out.host = *h;
    // A port outside 0 to 65535 is ignored and the default stays; the range is tested on 64 bits,
    // before the cast could cut it to a valid-looking number.
    if (auto p = (*g)["port"].value<int64_t>(); p && *p >= 0 && *p <= 65535) out.port = static_cast<int>(*p);
    if (auto p = (*g)["path_prefix"].value<std::string>()) set_prefix(*p);
    out.tls = (*g)["tls"]["enabled"].value_or(false);
    out.tls_cert_path = std::string(base::trim_unicode((*g)["tls"]["cert_path"].value_or(std::string())));
    out.require_pairing = (*g)["require_pairing"].value_or(true);
    out.session_persistence = (*g)["session_persistence"].value_or(true);
  }
  // env_overrides.rs: each ZEROCLAW_gateway__<key> is applied over the file.
  auto refused = [&](const EnvOverride& o, std::string_view what) {
    out.problems.push_back(fmt::format("{}=\"{}\" is not {}: ZeroClaw does not start with it (Kivo goes by the file's value)", o.variable,
                                       o.value, what));
  };
  const std::vector<EnvOverride> overrides = all_overrides();
  if (auto o = env_override(overrides, "gateway.host")) out.host = o->value;
  if (auto o = env_override(overrides, "gateway.port")) {
    if (auto p = override_port(o->value)) out.port = *p;
    else refused(*o, "a port (0 to 65535)");
  }
  // An empty override is still an override: it clears a prefix that the file sets.
  if (auto o = env_override(overrides, "gateway.path_prefix")) set_prefix(o->value);
  // Each key is paired with the address of its field in out, so a refused value simply leaves that
  // field as the file or the default had it.
  for (auto [key, field] : {std::pair{"gateway.tls.enabled", &out.tls}, std::pair{"gateway.require_pairing", &out.require_pairing},
                            std::pair{"gateway.session_persistence", &out.session_persistence}}) {
    if (auto o = env_override(overrides, key)) {
      if (auto v = override_switch(o->value)) *field = *v;
      else refused(*o, "\"true\" or \"false\"");
    }
  }
  if (auto o = env_override(overrides, "gateway.tls.cert_path")) out.tls_cert_path = o->value;
  return out;
}

// Gives the numeric address without brackets. "[::1]" gives ::1, while a bare "::1" or a name such
// as "localhost" does not parse as address and port and gives 127.0.0.1.
std::string bound_host(const std::string& host) {
  // zeroclaw-infra lib.rs 19-33 effective_gateway_bind_socket_addr: format!("{host}:{port}").parse(),
  // else 127.0.0.1.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string v6 = ipv6_or_empty(std::string_view(host).substr(1, host.size() - 2));
    if (!v6.empty()) return v6;
    return "127.0.0.1";
  }
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
  return "127.0.0.1";
}

std::string reached_host(const std::string& host) {
  const std::string bound = bound_host(host);
  // A gateway bound to every address answers on loopback.
  if (bound == "0.0.0.0") return "127.0.0.1";
  in6_addr a{};
  if (::inet_pton(AF_INET6, bound.c_str(), &a) == 1 && IN6_IS_ADDR_UNSPECIFIED(&a)) return "::1";
  return bound;
}

// Nothing is put between the prefix and path, so path must begin with a slash: with prefix "/zc",
// "/health" ends up as "/zc/health".
std::string Gateway::url(std::string_view path) const {
  return fmt::format("{}://{}{}{}", tls ? "https" : "http", endpoint(), path_prefix, path);
}

std::string Gateway::endpoint() const { return fmt::format("{}:{}", bracketed(host), port); }

// A certificate path left in the configuration has no effect while TLS is off.
std::vector<std::string> Gateway::trusted_files() const {
  if (!tls || tls_cert_path.empty()) return {};
  return {tls_cert_path};
}

// Keeps two views of the address: host and port are what Kivo connects to, config_host and
// config_port what the configuration says. paircode_command needs both to tell which flags the
// command line must carry.
Gateway gateway_of(const std::optional<db::HarnessTransportConfig>& row, bool row_port_from_user) {
  const GatewaySettings s = gateway_settings(config_path());
  Gateway g;
  g.host = reached_host(s.host);
  g.port = s.port;
  g.config_port = s.port;
  g.config_host = s.host;
  g.path_prefix = s.path_prefix;
  g.tls = s.tls;
  g.tls_cert_path = s.tls_cert_path;
  g.require_pairing = s.require_pairing;
  g.session_persistence = s.session_persistence;
  // A saved port counts only if the caller says the user chose it. Port 0 is not accepted from the
  // row, so a row can mend a configuration with port 0 but never cause one.
  if (row_port_from_user && row && row->port && *row->port >= 1 && *row->port <= 65535) {
    g.port = *row->port;
    g.port_from_user = true;
  }
  return g;
}

// Returns the message to show when there is no fixed port to connect to, and nullopt when the port
// can be used.
std::optional<std::string> unusable_port(const Gateway& gateway) {
  if (gateway.port != 0) return std::nullopt;
  return std::string(
      "ZeroClaw's configuration sets [gateway] port = 0, with which ZeroClaw picks a port: set one (in its configuration, or in the "
      "Port field of Attic > Harness > ZeroClaw)");
}

// Completes the user's launch command so the gateway listens where Kivo will look. With a user
// port of 9000, "zeroclaw gateway" becomes "zeroclaw gateway start --port 9000"; without one the
// port is left to the words and the configuration.
std::vector<std::string> launch_words(std::vector<std::string> words, const Gateway& gateway) {
  // words[0] is the program; `gateway` with nothing after it is `gateway start`.
  if (words.size() == 2 && words[1] == "gateway") words.push_back("start");
  if (!gateway.port_from_user) return words;
  const std::string value = std::to_string(gateway.port);
  // An existing port flag is replaced in place, in any of its three spellings, and the search ends
  // at the first; adding a second flag would leave the command with two ports.
  for (size_t i = 1; i < words.size(); ++i) {
    if ((words[i] == "--port" || words[i] == "-p") && i + 1 < words.size()) {
      words[i + 1] = value;
      return words;
    }
    if (words[i].starts_with("--port=")) {
      words[i] = "--port=" + value;
      return words;
    }
  }
  words.insert(words.end(), {"--port", value});
  return words;
}

// Gives the gateway's own report, or nullopt with the reason in failure. Both out parameters may
// be null; failure is written only when the call fails.
std::optional<Health> health(const Gateway& gateway, std::stop_token stop, std::string* failure, bool* holds_port) {
  base::http::Request r;
  r.url = gateway.url("/health");
  auto answer = local_client(gateway, std::chrono::milliseconds(2000)).fetch(std::move(r), stop);
  // This is set before the status is judged, so an HTTP 500 still counts as a held port. Only a
  // connect error that is not marked refused reports the port as free.
  if (holds_port) *holds_port = answer || answer.error().refused || !answer.error().is_connect();
  if (!answer || answer->status < 200 || answer->status > 299) {
    if (failure) *failure = !answer ? answer.error().to_string() : fmt::format("HTTP {}", answer->status);
    return std::nullopt;
  }
  Health h;
  // Any 2xx counts as healthy: a body that is not JSON, or lacks these fields, leaves the defaults
  // of Health.
  auto v = base::json::parse_outside<nlohmann::json>(answer->body, false);
  if (v.is_object()) {
    if (auto it = v.find("paired"); it != v.end() && it->is_boolean()) h.paired = it->get<bool>();
    if (auto it = v.find("require_pairing"); it != v.end() && it->is_boolean()) h.require_pairing = it->get<bool>();
  }
  return h;
}

bool gateway_answers(const Gateway& gateway, std::stop_token stop) { return health(gateway, stop).has_value(); }

// nullopt means the token was accepted. A text also covers a gateway that did not answer, so it
// does not by itself prove the token wrong.
std::optional<std::string> token_refusal(const Gateway& gateway, const std::string& token, std::stop_token stop) {
  base::http::Request r;
  r.url = gateway.url("/api/status");
  r.headers.push_back({"Authorization", "Bearer " + token});
  auto answer = local_client(gateway, std::chrono::milliseconds(10'000)).fetch(std::move(r), stop);
  if (!answer) return fmt::format("ZeroClaw's gateway at {} does not answer: {}", gateway.endpoint(), answer.error().to_string());
  if (answer->status >= 200 && answer->status < 300) return std::nullopt;
  return fmt::format("ZeroClaw's gateway refused the token (HTTP {}): {}", answer->status, said(answer->body));
}

// Trades the code for a token, tries the token on the gateway and stores it under key only after
// that. Any failure before the store leaves whatever key already held untouched.
std::expected<void, std::string> pair(const Gateway& gateway, const std::string& code, credentials::CredentialStore& store,
                                      const std::string& key) {
  const std::string trimmed(base::trim_unicode(code));
  if (trimmed.empty()) return std::unexpected(std::string("Enter the pairing code the gateway printed."));
  base::http::Request r;
  r.method = "POST";
  r.url = gateway.url("/pair");
  r.headers.push_back({"X-Pairing-Code", trimmed});
  auto answer = local_client(gateway, std::chrono::milliseconds(30'000)).fetch(std::move(r));
  if (!answer)
    return std::unexpected(fmt::format("Pairing failed: ZeroClaw's gateway at {} does not answer ({}). Start it with `zeroclaw gateway start`.",
                                       gateway.endpoint(), answer.error().to_string()));
  // pairing.rs 104-128 try_pair and 228-235: a code pairs one client and is then gone, and a new code replaces the one
  // before; every other code is refused with 403.
  if (answer->status == 403) {
    // A 403 is also what a gateway with pairing turned off may give, so its health is asked before
    // the code is blamed. If that request fails too, the general message below is used.
    if (auto h = health(gateway); h && !h->require_pairing)
      return std::unexpected(fmt::format("Pairing failed (HTTP 403): {}. Pairing is off for this gateway ([gateway] require_pairing = false): "
                                         "Kivo needs no token",
                                         said(answer->body)));
    return std::unexpected(fmt::format("Pairing failed (HTTP 403): {}. The gateway takes only its current code, and only once: this one "
                                       "is mistyped, spent (a code pairs one client) or replaced by a newer one; {}.",
                                       said(answer->body), new_code_hint(gateway)));
  }
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Pairing failed (HTTP {}): {}", answer->status, said(answer->body)));
  auto v = base::json::parse_outside<nlohmann::json>(answer->body, false);
  const bool paired = v.is_object() && v.value("paired", false);
  const auto it = v.is_object() ? v.find("token") : v.end();
  // The order matters: it may be dereferenced only once it is known not to be the end, and get_ref
  // needs a string.
  if (!paired || it == v.end() || !it->is_string() || base::trim_unicode(it->get_ref<const std::string&>()).empty())
    return std::unexpected(std::string("Pairing failed: the gateway's answer carried no token."));
  const std::string token(base::trim_unicode(it->get_ref<const std::string&>()));
  // The code is spent by now, so a failure here or at the store below means that the next attempt
  // needs a new code.
  if (auto why = token_refusal(gateway, token)) return std::unexpected(fmt::format("Pairing failed: {}", *why));
  if (auto s = store.set(key, token); !s)
    return std::unexpected(fmt::format("Pairing failed: the token could not be stored: {}", s.error().to_string()));
  base::log::info(kLog, "paired with ZeroClaw's gateway at {}", gateway.endpoint());
  return {};
}

// The name rests on the harness id alone, so each launch of the same harness gets the same path.
std::filesystem::path launch_log_path(const std::string& harness_id) {
  return core_cache_dir() / fmt::format("{}-gateway.log", harness_id);
}

// Gives a command the user can paste to get a new code, or nullopt where no such command can reach
// the gateway: it speaks plain http, and port 0 names no address.
std::optional<std::string> paircode_command(const Gateway& gateway) {
  // main.rs 6985-6989 gateway_admin_url: format!("http://{host}:{port}{prefix}/admin/paircode/new"),
  // host and port from resolve_gateway_addr (6646-6650: the flags, else the configuration's).
  // Nor with port 0: the gateway listens where the system chose and tells nobody, so no port given
  // to the command reaches it.
  if (gateway.tls || gateway.port == 0) return std::nullopt;
  std::string command = "zeroclaw gateway get-paircode --new";
  // The flag is left off only when the port in use, the configured port and kDefaultPort are all
  // the same.
  if (gateway.port != gateway.config_port || gateway.port != kDefaultPort) command += fmt::format(" --port {}", gateway.port);
  // An IPv6 address without brackets (or anything with a space) makes no http address: the gateway
  // itself fell back to 127.0.0.1 then.
  const std::string& h = gateway.config_host;
  const bool addressable = !h.empty() && h.find_first_of(" \t") == std::string::npos &&
                           (h.find(':') == std::string::npos || (h.front() == '[' && h.back() == ']'));
  if (!addressable) command += fmt::format(" --host {}", gateway.host);
  return command;
}

std::string new_code_hint(const Gateway& gateway) {
  if (auto command = paircode_command(gateway)) return fmt::format("`{}` gives a new one", *command);
  // paircode_command gave nothing, so either the port is 0 or TLS is on. Port 0 goes first because
  // the curl line below would otherwise point at port 0.
  if (gateway.port == 0)
    return "with [gateway] port = 0 the gateway listens on a port of the system's choosing that it tells nobody, where no command "
           "reaches it: set a port (in its configuration, or in the Port field of Attic > Harness > ZeroClaw), start the gateway again "
           "and pair with the code it prints";
  // curl has to be handed the gateway's certificate file when one is configured, as local_client
  // is through trusted_files.
  const std::string curl = gateway.tls_cert_path.empty() ? std::string("curl -s -X POST")
                                                         : fmt::format("curl -s -X POST --cacert {}", gateway.tls_cert_path);
  return fmt::format(
      "with [gateway.tls] enabled `zeroclaw gateway get-paircode` cannot be used (it asks the gateway over plain http): pair from "
      "Attic > Harness > ZeroClaw with the code the gateway printed, or get a new one with `{} {}`",
      curl, gateway.url("/admin/paircode/new"));
}

// A printed code may since have been used or replaced, so it is offered only if the gateway still
// names the same one. When the gateway does not answer, current_code is nullopt, which differs
// from any printed code, and nothing is offered.
std::optional<std::string> code_to_offer(const Gateway& gateway, const std::optional<std::string>& printed) {
  if (!printed) return std::nullopt;
  if (current_code(gateway) != printed) return std::nullopt;
  return printed;
}

// No answer, a status outside 2xx and a missing or null code all give nullopt, so callers cannot
// tell them apart.
std::optional<std::string> current_code(const Gateway& gateway, std::stop_token stop) {
  base::http::Request r;
  r.url = gateway.url("/admin/paircode");
  auto answer = local_client(gateway, std::chrono::milliseconds(5000)).fetch(std::move(r), stop);
  if (!answer || answer->status / 100 != 2) return std::nullopt;
  auto v = base::json::parse_outside<nlohmann::json>(answer->body, false);
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("pairing_code");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes the pairing code from the head of the log and the last max_lines non-empty lines from its
// end. A log that cannot be opened gives an empty result.
LaunchOutput read_launch_output(const std::filesystem::path& log, size_t max_lines) {
  LaunchOutput out;
  std::ifstream in(log, std::ios::binary);
  if (!in) return out;
  // The code comes at the start; a gateway that runs long writes on, so only the file's head and
  // tail are read.
  constexpr std::streamoff kHead = 64 * 1024, kTail = 16 * 1024;
  // The lines are views into the text passed in, so head and tail must outlive the lists made from
  // them.
  auto lines_of = [](std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      std::string_view line = base::trim_unicode(text.substr(0, nl));
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  };
  std::string head(static_cast<size_t>(kHead), '\0');
  in.read(head.data(), kHead);
  // A log shorter than 64 KiB fills only part of the buffer; without the cut the rest would stay
  // as null characters.
  head.resize(static_cast<size_t>(in.gcount()));
  // The gateway frames the code, then names it: "Send: POST <prefix>/pair with header X-Pairing-Code: 123456".
  constexpr std::string_view kCodeAfter = "X-Pairing-Code: ";
  // A later match overwrites an earlier one, so the last code in the head wins. Asking for "/pair"
  // on the same line keeps out lines that merely mention the header.
  for (std::string_view line : lines_of(head)) {
    const size_t at = line.find(kCodeAfter);
    if (at == std::string_view::npos || line.find("/pair") == std::string_view::npos) continue;
    const std::string code(base::trim_unicode(line.substr(at + kCodeAfter.size())));
    if (!code.empty()) out.pairing_code = code;
  }
  std::string tail = head;
  // The short read of a small file sets the fail bit, with which seekg would do nothing.
  in.clear();
  in.seekg(0, std::ios::end);
  // Up to 64 KiB the head is the whole file and serves as the tail as well. Beyond that the size
  // is over kTail too, so the seek cannot land before the start.
  if (const std::streamoff size = in.tellg(); size > kHead) {
    in.seekg(size - kTail);
    tail.assign(static_cast<size_t>(kTail), '\0');
    in.read(tail.data(), kTail);
    tail.resize(static_cast<size_t>(in.gcount()));
    if (const size_t nl = tail.find('\n'); nl != std::string::npos) tail.erase(0, nl + 1);  // a cut first line
  }
  const auto lines = lines_of(tail);
  // With 50 lines and max_lines 20 this starts at 30; with fewer lines than the limit it starts at
  // 0, since the unsigned subtraction would wrap.
  for (size_t i = lines.size() > max_lines ? lines.size() - max_lines : 0; i < lines.size(); ++i) out.last_lines.emplace_back(lines[i]);
  return out;
}

}  // namespace kivo::harness_manager::zeroclaw
