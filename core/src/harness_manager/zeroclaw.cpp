#include "core/harness_manager/zeroclaw.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/credentials/store.hpp"
#include "core/harness/discovery.hpp"
#include "core/mcp_server/local_sockets.hpp"

namespace kivo::harness_manager::zeroclaw {

namespace {
constexpr std::string_view kLog = "harness_manager::zeroclaw";

std::string url(const std::string& host, int port, std::string_view path) {
  return fmt::format("http://{}:{}{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port, path);
}

base::http::Client local_client(const std::string& host, int port, std::chrono::milliseconds total) {
  base::http::Options o;
  o.connect_timeout = std::chrono::milliseconds(2000);
  o.total_timeout = total;
  o.ignore_proxy_environment = true;
  o.check_peer = [host, port](int fd) { return foreign_gateway(fd, host, port); };
  return base::http::Client(o);
}

// The gateway's own words in an answer: its "error" or "message", else the body as it is.
std::string said(const std::string& body) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_object()) {
    for (const char* k : {"error", "message"})
      if (auto it = v.find(k); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  std::string text(base::trim_unicode(body));
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text;
}
}  // namespace

std::optional<std::string> foreign_gateway(int fd, const std::string& host, int port) {
  if (mcp_server::peer_is_this_users_or_remote(fd)) return std::nullopt;
  base::log::warn(kLog, "refusing a gateway listener of another user host={} port={}", host, port);
  return fmt::format("the program listening on {}:{} is not run by you (another user of this machine owns that port); nothing was sent "
                     "to it. Stop it, or give ZeroClaw another port",
                     host, port);
}

std::filesystem::path config_path() {
  if (const char* dir = std::getenv("ZEROCLAW_CONFIG_DIR"); dir && base::is_valid_utf8(dir)) {
    const std::string d(base::trim_unicode(dir));
    if (!d.empty()) return std::filesystem::path(harness::expand_tilde(d)) / "config.toml";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".zeroclaw" / "config.toml";
}

std::vector<std::string> agent_aliases(const std::filesystem::path& file) {
  auto text = base::read_regular_file(file);
  if (!text) return {};
  toml::table parsed;
  try {
    parsed = toml::parse(*text);
  } catch (const toml::parse_error& e) {
    base::log::debug(kLog, "ZeroClaw configuration is not TOML path={} error={}", file.string(), e.description());
    return {};
  }
  const toml::table* agents = parsed["agents"].as_table();
  if (!agents) return {};
  // The table keeps its keys sorted; the file's order is where each one begins.
  std::vector<std::pair<toml::source_position, std::string>> found;
  for (const auto& [key, node] : *agents)
    if (node.is_table()) found.emplace_back(node.source().begin, std::string(key.str()));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
  });
  std::vector<std::string> out;
  for (auto& [_, alias] : found) out.push_back(std::move(alias));
  return out;
}

bool gateway_answers(const std::string& host, int port, std::stop_token stop) {
  base::http::Request r;
  r.url = url(host, port, "/health");
  auto answer = local_client(host, port, std::chrono::milliseconds(2000)).fetch(std::move(r), stop);
  return answer && answer->status >= 200 && answer->status < 300;
}

std::optional<std::string> token_refusal(const std::string& host, int port, const std::string& token, std::stop_token stop) {
  base::http::Request r;
  r.url = url(host, port, "/api/status");
  r.headers.push_back({"Authorization", "Bearer " + token});
  auto answer = local_client(host, port, std::chrono::milliseconds(10'000)).fetch(std::move(r), stop);
  if (!answer) return fmt::format("ZeroClaw's gateway at {}:{} does not answer: {}", host, port, answer.error().to_string());
  if (answer->status >= 200 && answer->status < 300) return std::nullopt;
  return fmt::format("ZeroClaw's gateway refused the token (HTTP {}): {}", answer->status, said(answer->body));
}

std::expected<void, std::string> pair(const std::string& host, int port, const std::string& code, credentials::CredentialStore& store,
                                      const std::string& key) {
  const std::string trimmed(base::trim_unicode(code));
  if (trimmed.empty()) return std::unexpected(std::string("Enter the pairing code the gateway printed."));
  base::http::Request r;
  r.method = "POST";
  r.url = url(host, port, "/pair");
  r.headers.push_back({"X-Pairing-Code", trimmed});
  auto answer = local_client(host, port, std::chrono::milliseconds(30'000)).fetch(std::move(r));
  if (!answer)
    return std::unexpected(fmt::format("Pairing failed: ZeroClaw's gateway at {}:{} does not answer ({}). Start it with `zeroclaw gateway`.",
                                       host, port, answer.error().to_string()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Pairing failed (HTTP {}): {}", answer->status, said(answer->body)));
  auto v = nlohmann::json::parse(answer->body, nullptr, false);
  const bool paired = v.is_object() && v.value("paired", false);
  const auto it = v.is_object() ? v.find("token") : v.end();
  if (!paired || it == v.end() || !it->is_string() || base::trim_unicode(it->get_ref<const std::string&>()).empty())
    return std::unexpected(std::string("Pairing failed: the gateway's answer carried no token."));
  const std::string token(base::trim_unicode(it->get_ref<const std::string&>()));
  if (auto why = token_refusal(host, port, token)) return std::unexpected(fmt::format("Pairing failed: {}", *why));
  if (auto s = store.set(key, token); !s)
    return std::unexpected(fmt::format("Pairing failed: the token could not be stored: {}", s.error().to_string()));
  base::log::info(kLog, "paired with ZeroClaw's gateway at {}:{}", host, port);
  return {};
}

}  // namespace kivo::harness_manager::zeroclaw
