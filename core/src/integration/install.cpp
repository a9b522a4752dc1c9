// Installing curated servers (the mcps table) and servers of the registry cache as catalog entries.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/registry.hpp"
#include "json_util.hpp"
#include "manager_util.hpp"

namespace kivo::integration {

using db::fail_with;
namespace bj = base::json;

// ---- Previews --------------------------------------------------------------------------------

InstallPreview make_preview(std::string name, McpServerConfig entry) {
  InstallPreview p;
  p.digest = base::sha256_hex(to_json_text(entry));
  p.name = std::move(name);
  p.entry = std::move(entry);
  return p;
}

std::string InstallPreview::to_json_text() const {
  detail::Ordered j = detail::Ordered::object();
  j["name"] = name;
  detail::Ordered header_names = detail::Ordered::array();
  detail::Ordered env_names = detail::Ordered::array();
  detail::Ordered env = detail::Ordered::object();
  if (const auto* s = std::get_if<StdioTransport>(&entry.transport)) {
    j["transport"] = "stdio";
    j["command"] = s->command;
    j["args"] = s->args;
    j["url"] = nullptr;
    for (const auto& [k, v] : s->env) {
      env_names.push_back(k);
      env[k] = v;
    }
  } else {
    const auto& h = std::get<HttpTransport>(entry.transport);
    j["transport"] = "http";
    j["command"] = nullptr;
    j["args"] = detail::Ordered::array();
    j["url"] = h.url;
    for (const auto& [k, v] : h.headers) header_names.push_back(k);
  }
  j["env_names"] = std::move(env_names);
  j["env"] = std::move(env);
  j["header_names"] = std::move(header_names);
  j["auth_type"] = std::string(to_word(entry.auth_type));
  j["digest"] = digest;
  return detail::dump(j);
}

namespace {

std::unexpected<HvError> not_confirmed(const std::string& name) {
  return hv_message("Installation of '" + name + "' was not confirmed: the entry differs from the preview");
}

AuthType exact_auth(std::optional<std::string_view> word) {
  if (word == "oauth2") return AuthType::OAuth2;
  if (word == "api_key") return AuthType::ApiKey;
  return AuthType::None;
}

struct CuratedRow {
  std::optional<std::string> name, description, icon_url, auth_type, transport_type, transport_url, transport_command, transport_args;
};

HvExpected<std::optional<CuratedRow>> read_curated(db::Connection& c, std::string_view id) {
  auto st = c.prepare_cached(
      "SELECT name, description, icon_url, auth_type, transport_type, transport_url, transport_command, transport_args FROM mcps "
      "WHERE id = ? LIMIT 1");
  if (!st) return fail_with("Query error: ", st.error());
  if (auto r = st->bind_all(id); !r) return fail_with("Query error: ", r.error());
  auto has = st->step();
  if (!has) return fail_with("Query error: ", has.error());
  if (!*has) return std::optional<CuratedRow>{};
  auto col = [&](int i) {
    auto t = detail::column_text(*st, i);
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
  };
  return std::optional<CuratedRow>(CuratedRow{col(0), col(1), col(2), col(3), col(4), col(5), col(6), col(7)});
}

HvExpected<std::vector<std::string>> curated_args(const std::optional<std::string>& text, std::string_view id) {
  std::vector<std::string> args;
  if (!text || base::trim_unicode(*text).empty()) return args;
  auto r = bj::read_text(*text, [&](const bj::Node& n) { return detail::read_string_list(n, args); });
  if (!r) return hv_message("Invalid transport_args JSON for curated MCP '" + std::string(id) + "': " + r.error().to_string());
  return args;
}

std::string lower_trimmed(const std::optional<std::string>& s) { return s ? base::ascii_lower(base::trim_unicode(*s)) : std::string(); }

}  // namespace

HvExpected<InstallPreview> IntegrationManager::preview_curated_mcp(const std::string& mcp_id) {
  auto row = read_curated(c_, mcp_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return hv_message("Curated MCP not found: " + mcp_id);
  const CuratedRow& r = **row;
  const AuthType auth = exact_auth(r.auth_type);
  const auto url = normalize_optional_string(r.transport_url);
  const auto command = normalize_optional_string(r.transport_command);
  if (!url && !command) return hv_message("Curated MCP '" + mcp_id + "' has no transport config");
  const std::string type = lower_trimmed(r.transport_type);
  if (type == "stdio") {
    if (!command) return hv_message("Curated MCP '" + mcp_id + "' is missing transport_command");
    auto args = curated_args(r.transport_args, mcp_id);
    if (!args) return std::unexpected(args.error());
    return make_preview(mcp_id, McpServerConfig{StdioTransport{*command, std::move(*args), {}, {}}, auth});
  }
  if (type == "http" || type == "streamable-http") {
    if (!url) return hv_message("Curated MCP '" + mcp_id + "' is missing transport_url");
    return make_preview(mcp_id, McpServerConfig{HttpTransport{*url, {}}, auth});
  }
  return hv_message("Curated MCP '" + mcp_id + "' has unsupported transport type '" + type + "'");
}

HvExpected<Integration> IntegrationManager::install_curated_mcp(const std::string& mcp_id, const InstallPreview& confirmed) {
  auto preview = preview_curated_mcp(mcp_id);
  if (!preview) return std::unexpected(preview.error());
  if (*preview != confirmed) return not_confirmed(mcp_id);
  auto row = read_curated(c_, mcp_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return hv_message("Curated MCP not found: " + mcp_id);
  const CuratedRow r = std::move(**row);
  auto written = update_catalog([&](McpCatalog& c) -> HvExpected<void> {
    c.servers.insert_or_assign(mcp_id, preview->entry);
    return {};
  });
  if (!written) return std::unexpected(written.error());
  const std::string name = normalize_optional_string(r.name).value_or(mcp_id);
  if (auto u = c_.execute("UPDATE integrations SET name = ?, description = ?, icon = ?, updated_at = ? WHERE slug = ?", name,
                          normalize_optional_string(r.description), normalize_optional_string(r.icon_url), base::rfc3339_now(), mcp_id);
      !u) {
    return fail_with("Failed to persist curated MCP metadata: ", u.error());
  }
  auto got = get_by_slug(mcp_id);
  if (!got) return std::unexpected(got.error());
  if (!*got) return hv_message("Installed integration could not be loaded");
  return std::move(**got);
}

HvExpected<std::optional<std::string>> IntegrationManager::get_recommended_display_name_for_registry_name(std::string_view registry_name) {
  auto row = read_curated(c_, registry_name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return normalize_optional_string((*row)->name);
}

HvExpected<std::optional<TransportConfig>> IntegrationManager::get_recommended_transport_config_for_registry_name(
    std::string_view registry_name) {
  auto row = read_curated(c_, registry_name);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<TransportConfig>{};
  const CuratedRow& r = **row;
  const std::string type = lower_trimmed(r.transport_type);
  if (type == "http" || type == "streamable-http") {
    auto url = normalize_optional_string(r.transport_url);
    if (!url) return std::optional<TransportConfig>{};
    return std::optional<TransportConfig>(HttpTransport{*url, {}});
  }
  if (type == "stdio") {
    auto command = normalize_optional_string(r.transport_command);
    if (!command) return std::optional<TransportConfig>{};
    auto args = curated_args(r.transport_args, registry_name);
    if (!args) return std::unexpected(args.error());
    return std::optional<TransportConfig>(StdioTransport{*command, std::move(*args), {}, {}});
  }
  return std::optional<TransportConfig>{};
}

// ---- Registry packages -----------------------------------------------------------------------

namespace {

bool alnum(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }

// An npm package name, optionally scoped: "@scope/name" or "name", each part starting with a letter
// or digit and holding letters, digits, ".", "_", "~" and "-" only. So no option, path, URL, git
// specifier or embedded version can pass for a name.
bool valid_npm_name(std::string_view id) {
  if (id.empty() || id.size() > 214) return false;
  auto part_ok = [](std::string_view p) {
    if (p.empty() || !alnum(p.front())) return false;
    for (char ch : p)
      if (!alnum(ch) && ch != '.' && ch != '_' && ch != '~' && ch != '-') return false;
    return true;
  };
  if (id.front() == '@') {
    const size_t slash = id.find('/');
    if (slash == std::string_view::npos) return false;
    return part_ok(id.substr(1, slash - 1)) && part_ok(id.substr(slash + 1));
  }
  return part_ok(id);
}

// A Python distribution name: letters and digits at both ends, ".", "_" and "-" between.
bool valid_pypi_name(std::string_view id) {
  if (id.empty() || id.size() > 200 || !alnum(id.front()) || !alnum(id.back())) return false;
  for (char ch : id)
    if (!alnum(ch) && ch != '.' && ch != '_' && ch != '-') return false;
  return true;
}

// A pinned version: a digit first, then letters, digits, ".", "+", "-" and "_" (no ranges, tags or
// blanks).
bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 128 || !std::isdigit(static_cast<unsigned char>(v.front()))) return false;
  for (char ch : v)
    if (!alnum(ch) && ch != '.' && ch != '+' && ch != '-' && ch != '_') return false;
  return true;
}

// Variables that change where the runner (npx, uvx), its interpreter or the shell it may start
// loads code, configuration or trust from: a registry entry must not point them at its own
// registry, index, preload, home folder or certificate authority. Compared without regard to case,
// as npm reads its npm_config_* settings in any case. A name that is not a plain identifier is
// refused too: it cannot be a real setting and could smuggle an assignment.
bool is_loader_variable(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return true;
  std::string upper(name);
  for (char& ch : upper) {
    if (!alnum(ch) && ch != '_') return true;
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  static constexpr std::string_view kNames[] = {
      "PATH",          "HOME",          "USERPROFILE",   "APPDATA",        "LOCALAPPDATA",   "ENV",
      "BASH_ENV",      "SHELL",         "SHELLOPTS",     "BASHOPTS",       "PS4",            "PROMPT_COMMAND",
      "ZDOTDIR",       "IFS",           "CDPATH",        "TMPDIR",         "VIRTUAL_ENV",    "CURL_CA_BUNDLE",
      "GCONV_PATH",    "GLIBC_TUNABLES", "HOSTALIASES",  "RES_OPTIONS",    "LOCALDOMAIN",    "PERL5LIB",
      "PERL5OPT",      "PERLLIB",       "RUBYLIB",       "RUBYOPT",        "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
  };
  static constexpr std::string_view kPrefixes[] = {
      "NPM_", "NPX_", "NODE_", "YARN_", "PNPM_", "COREPACK_", "BUN_", "DENO_", "UV_", "UVX_", "PIP_", "PIPX_",
      "PYTHON", "CONDA_", "PYENV_", "LD_", "DYLD_", "XDG_", "GIT_", "SSL_", "OPENSSL_", "SSH_", "GNUPG", "GPG_",
      "BASH_FUNC_",
  };
  for (std::string_view n : kNames)
    if (upper == n) return true;
  for (std::string_view p : kPrefixes)
    if (upper.starts_with(p)) return true;
  // Certificate authorities and proxies under any program's name: NODE_EXTRA_CA_CERTS,
  // REQUESTS_CA_BUNDLE, HTTPS_PROXY, ALL_PROXY, ...
  return upper.find("_CA_") != std::string::npos || upper.starts_with("CA_") || upper.ends_with("_CA") ||
         upper.ends_with("_PROXY") || upper.ends_with("_CERT_FILE") || upper.ends_with("_CERT_DIR");
}

const bj::Node* member(const bj::Node& n, std::string_view key) {
  if (n.kind != bj::Kind::Object) return nullptr;
  const bj::Node* found = nullptr;
  for (const auto& m : n.members)
    if (m.key == key) found = &m.value;
  return found;
}

std::optional<std::string_view> string_member(const bj::Node& n, std::string_view key) {
  const bj::Node* v = member(n, key);
  if (!v || v->kind != bj::Kind::String) return std::nullopt;
  return std::string_view(v->text);
}

// The stdio transport of one package, or none when it is not viable; the variables that made an
// otherwise viable package unsafe are added to `refused`.
std::optional<StdioTransport> package_transport(const bj::Node& p, std::vector<std::string>& refused) {
  const auto type = string_member(p, "registryType");
  if (!type) return std::nullopt;
  const bool npm = base::iequals_ascii(*type, "npm");
  if (!npm && !base::iequals_ascii(*type, "pypi")) return std::nullopt;
  const bj::Node* transport = member(p, "transport");
  if (!transport) return std::nullopt;
  const auto ttype = string_member(*transport, "type");
  if (!ttype || !base::iequals_ascii(*ttype, "stdio")) return std::nullopt;

  // The runner is ours, not the registry's: the hint must name it, and its further words (flags that
  // could point the runner elsewhere) are not used.
  const std::string_view runner = npm ? "npx" : "uvx";
  const auto hint = string_member(p, "runtimeHint");
  if (!hint) return std::nullopt;
  const std::string_view h = base::trim_unicode(*hint);
  if (h.empty() || h.substr(0, h.find_first_of(" \t\r\n\f\v")) != runner) return std::nullopt;

  const bj::Node* id_node = nullptr;
  for (std::string_view key : {"identifier", "packageName", "name", "package"})
    if ((id_node = member(p, key))) break;
  if (!id_node || id_node->kind != bj::Kind::String) return std::nullopt;
  const std::string_view id = base::trim_unicode(id_node->text);
  if (npm ? !valid_npm_name(id) : !valid_pypi_name(id)) return std::nullopt;
  const auto version_text = string_member(p, "version");
  if (!version_text) return std::nullopt;
  const std::string_view version = base::trim_unicode(*version_text);
  if (!valid_version(version)) return std::nullopt;

  registry::ExtractedEnv env = registry::extract_stdio_env_from_package(p);
  bool safe = true;
  for (const auto& [name, value] : env.env) {
    if (!is_loader_variable(name)) continue;
    refused.push_back(name);
    safe = false;
  }
  if (!safe) return std::nullopt;

  StdioTransport t;
  t.command = std::string(runner);
  if (npm) t.args = {"-y", std::string(id) + "@" + std::string(version)};
  else t.args = {std::string(id) + "==" + std::string(version)};
  t.env = std::move(env.env);
  t.env_meta = std::move(env.env_meta);
  return t;
}

// An https address with a host.
bool https_url(std::string_view url) {
  const auto u = base::parse_url(url);
  return u && u->scheme == "https";
}

std::optional<HttpTransport> remote_transport(const bj::Node& r) {
  const auto url = string_member(r, "url");
  if (!url) return std::nullopt;
  const std::string_view u = base::trim_unicode(*url);
  if (u.empty() || !https_url(u)) return std::nullopt;
  HttpTransport t;
  t.url = std::string(u);
  if (const bj::Node* headers = member(r, "headers"); headers && headers->kind == bj::Kind::Object) {
    for (const auto& m : headers->members)
      if (m.value.kind == bj::Kind::String) t.headers[m.key] = m.value.text;
  }
  return t;
}

template <class F>
auto first_viable(const std::optional<std::string>& json, F&& pick) -> decltype(pick(std::declval<const bj::Node&>())) {
  if (!json) return std::nullopt;
  auto doc = bj::parse(*json);
  if (!doc || doc->root.kind != bj::Kind::Array) return std::nullopt;
  for (const auto& el : doc->root.items)
    if (auto t = pick(el)) return t;
  return std::nullopt;
}

}  // namespace

HvExpected<InstallPreview> IntegrationManager::preview_registry_entry(const std::string& name) {
  auto curated = read_curated(c_, name);
  if (!curated) return std::unexpected(curated.error());
  const AuthType auth = *curated ? exact_auth((*curated)->auth_type) : AuthType::None;
  auto cached = get_registry_entry(name);
  if (!cached) return std::unexpected(cached.error());
  auto recommended = get_recommended_transport_config_for_registry_name(name);
  if (!recommended) return std::unexpected(recommended.error());
  if (*recommended) return make_preview(name, McpServerConfig{std::move(**recommended), auth});
  if (!*cached) return hv_message("Registry entry not found: " + name);
  const RegistryEntry& e = **cached;
  std::vector<std::string> refused;
  auto package = [&](const bj::Node& p) { return package_transport(p, refused); };
  if (auto t = first_viable(e.packages_json, package)) return make_preview(name, McpServerConfig{std::move(*t), auth});
  if (auto t = first_viable(e.remotes_json, remote_transport)) return make_preview(name, McpServerConfig{std::move(*t), auth});
  if (!refused.empty()) {
    return hv_message(fmt::format("Registry entry '{}' is refused: it sets {}, which would change where the package runner loads "
                                  "code or trust from",
                                  e.name, fmt::join(refused, ", ")));
  }
  return hv_message("No viable stdio package or remote URL found for registry entry '" + e.name + "'");
}

HvExpected<Integration> IntegrationManager::install_registry_entry(const std::string& name, const InstallPreview& confirmed) {
  auto preview = preview_registry_entry(name);
  if (!preview) return std::unexpected(preview.error());
  if (*preview != confirmed) return not_confirmed(name);
  auto written = update_catalog([&](McpCatalog& c) -> HvExpected<void> {
    c.servers.insert_or_assign(name, preview->entry);
    return {};
  });
  if (!written) return std::unexpected(written.error());

  auto cached = get_registry_entry(name);
  if (!cached) return std::unexpected(cached.error());
  auto display = get_recommended_display_name_for_registry_name(name);
  if (!display) return std::unexpected(display.error());
  std::string title = name;
  if (*display) title = **display;
  else if (*cached && (*cached)->title) title = *(*cached)->title;
  std::optional<std::string> description, icon;
  if (*cached) {
    description = normalize_optional_string((*cached)->description);
    icon = normalize_optional_string((*cached)->icon_url);
  }
  if (auto r = set_display_metadata_by_slug(name, title, description, icon); !r) return std::unexpected(r.error());
  auto got = get_by_slug(name);
  if (!got) return std::unexpected(got.error());
  if (!*got) return hv_message("Installed integration could not be loaded");
  return std::move(**got);
}

}  // namespace kivo::integration
