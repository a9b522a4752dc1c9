// Installing curated servers (the mcps table) and servers of the registry cache as catalog entries.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/http_client.hpp"
#include "base/url.hpp"
#include "core/integration/manager.hpp"
#include "core/integration/registry.hpp"
#include "core/integration/secrets.hpp"
#include <set>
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
      auto meta = s->env_meta.find(k);
      if (meta != s->env_meta.end() && meta->second.is_secret && !v.empty()) env[k] = nullptr;
      else env[k] = v;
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

using registry::member;

std::optional<std::string_view> string_member(const bj::Node& n, std::string_view key) {
  const bj::Node* v = member(n, key);
  if (!v || v->kind != bj::Kind::String) return std::nullopt;
  return std::string_view(v->text);
}

// The values of one install: every input the entry asks for is collected in order (the install
// form shows them), fixed values are put in as they are, user-given ones taken from `values` or
// their default, and {name} in a value replaced by the input's variables.
struct Resolver {
  const InstallValues* values;
  std::vector<InstallInput> inputs;
  std::vector<std::string> missing;  // required inputs without a value
  std::vector<std::string> invalid;  // values that are none of the input's choices
  std::set<std::string> secret_keys;

  std::optional<std::string> given(const std::string& key) const {
    auto it = values->find(key);
    if (it == values->end() || base::trim_unicode(it->second).empty()) return std::nullopt;
    return std::string(base::trim_unicode(it->second));
  }

  // `{id}` replaced by the variable's value; an unknown or unset one stays as it is.
  std::string substitute(std::string text, const bj::Node* variables, const std::string& key, std::string_view kind) {
    if (!variables || variables->kind != bj::Kind::Object) return text;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t open = text.find('{', pos);
      const size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
      if (close == std::string::npos) break;
      out.append(text, pos, open - pos);
      const std::string id = text.substr(open + 1, close - open - 1);
      const bj::Node* var = member(*variables, id);
      std::optional<std::string> v;
      if (var && var->kind == bj::Kind::Object) v = input(*var, key + "." + id, kind, id);
      // In an address a value is one piece of it: "evil.example/x?" typed for a subdomain must not
      // become the host, a path or a query.
      if (v && kind == "url") v = base::http::percent_encode(*v);
      out += v ? *v : text.substr(open, close - open + 1);
      pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
  }

  // One input of the reference's shape ("value", "default", "isRequired", "isSecret",
  // "description", "choices", "placeholder", "variables"). Fixed when it has a "value"; else the
  // user's (or the default); none when it has neither.
  std::optional<std::string> input(const bj::Node& n, const std::string& key, std::string_view kind, const std::string& label) {
    if (auto fixed = string_member(n, "value")) return substitute(std::string(*fixed), member(n, "variables"), key, kind);
    InstallInput in;
    in.key = key;
    in.kind = std::string(kind);
    in.name = label;
    if (auto d = string_member(n, "description")) in.description = std::string(*d);
    if (const bj::Node* v = member(n, "isRequired"); v && v->kind == bj::Kind::Bool) in.is_required = v->boolean;
    if (const bj::Node* v = member(n, "isSecret"); v && v->kind == bj::Kind::Bool) in.is_secret = v->boolean;
    if (auto d = string_member(n, "default")) in.default_value = std::string(*d);
    if (auto d = string_member(n, "placeholder")) in.placeholder = std::string(*d);
    if (const bj::Node* c = member(n, "choices"); c && c->kind == bj::Kind::Array)
      for (const auto& item : c->items)
        if (item.kind == bj::Kind::String) in.choices.push_back(item.text);
    std::optional<std::string> v = given(key);
    if (!v && in.default_value && !base::trim_unicode(*in.default_value).empty()) v = in.default_value;
    if (!v && in.is_required) missing.push_back(label);
    if (v && !in.choices.empty() && std::find(in.choices.begin(), in.choices.end(), *v) == in.choices.end()) invalid.push_back(label);
    if (in.is_secret) secret_keys.insert(key);
    inputs.push_back(std::move(in));
    return v;
  }
};

// Flags of the runners that change where they fetch or what they run: a registry entry's runtime
// arguments must not set them.
bool is_runner_source_flag(std::string_view runner, std::string_view flag) {
  while (flag.starts_with('-')) flag.remove_prefix(1);
  std::string f = base::ascii_lower(flag.substr(0, flag.find('=')));
  if (f.find("registry") != std::string::npos || f.find("config") != std::string::npos || f.find("proxy") != std::string::npos ||
      f.find("index") != std::string::npos || f.find("cert") != std::string::npos || f.find("ssl") != std::string::npos ||
      f.find("tls") != std::string::npos || f.find("insecure") != std::string::npos || f.find("trusted") != std::string::npos)
    return true;
  static const std::set<std::string, std::less<>> kNpx = {"c", "p", "w", "call", "package", "prefix", "cache", "shell", "script-shell",
                                                         "node-options", "ca", "cafile", "key", "workspace", "workspaces"};
  static const std::set<std::string, std::less<>> kUvx = {"from", "with", "with-editable", "with-requirements", "find-links", "f", "python",
                                                         "p", "python-preference", "directory", "project", "cache-dir", "env-file",
                                                         "keyring-provider", "w"};
  return runner == "npx" ? kNpx.contains(f) : kUvx.contains(f);
}

// A long flag, "--name" or "--name=value": a letter or digit after the two dashes, then letters,
// digits, "-", "_" and "." up to an optional "=" (what follows it is the flag's value).
bool runner_flag_name(std::string_view f) {
  if (!f.starts_with("--") || f.size() < 3 || !alnum(f[2])) return false;
  const std::string_view name = f.substr(2, f.find('=') == std::string_view::npos ? std::string_view::npos : f.find('=') - 2);
  for (char ch : name)
    if (!alnum(ch) && ch != '-' && ch != '_' && ch != '.') return false;
  for (char ch : f)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  return true;
}

// Whether the runner reads the word "--name[=value]" before the package as one flag of its own,
// so that no part of it can stand alone and be taken for the package to run (or make the runner
// take the package's own word as the flag's value). npm's option parser (nopt) cuts "--a=b" in two
// and takes "b" as the value only of an option that takes one: after a switch or an abbreviation
// "b" stays a word of its own, the package; an option that takes a value given none takes the
// package as its value. uv's parser (clap) takes "--a=b" whole, and refuses a value on a switch,
// but an option given no value takes the package too. So only these, as written here, pass:
// switches without a value, npm's on/off options with "true" or "false", and options whose value
// they take.
bool read_as_one_flag(std::string_view runner, std::string_view word) {
  static const std::set<std::string, std::less<>> kNpxSwitches = {"yes", "no-yes", "quiet", "silent", "verbose", "offline", "prefer-offline",
                                                                  "prefer-online", "legacy-peer-deps", "ignore-scripts", "no-audit",
                                                                  "no-fund", "no-update-notifier", "no-color"};
  static const std::set<std::string, std::less<>> kNpxOnOff = {"yes", "offline", "prefer-offline", "prefer-online", "legacy-peer-deps",
                                                               "ignore-scripts", "audit", "fund", "update-notifier"};
  static const std::set<std::string, std::less<>> kNpxValued = {"loglevel", "fetch-retries", "fetch-timeout", "fetch-retry-mintimeout",
                                                                "fetch-retry-maxtimeout"};
  static const std::set<std::string, std::less<>> kUvxSwitches = {"quiet", "verbose", "offline", "no-cache", "refresh", "isolated",
                                                                  "no-progress", "no-python-downloads"};
  static const std::set<std::string, std::less<>> kUvxValued = {"color"};
  if (!runner_flag_name(word)) return false;
  const size_t eq = word.find('=');
  const std::string_view name = word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
  if (eq == std::string_view::npos) return runner == "npx" ? kNpxSwitches.contains(name) : kUvxSwitches.contains(name);
  const std::string_view value = word.substr(eq + 1);
  if (value.empty() || value.starts_with('-')) return false;
  if (runner == "npx") return kNpxValued.contains(name) || (kNpxOnOff.contains(name) && (value == "true" || value == "false"));
  return kUvxValued.contains(name);
}

// The arguments of one list ("runtimeArguments" or "packageArguments"): positional ones as their
// value, named ones as the flag followed by its value (runtime ones joined to it as one word). An
// argument that gives no value is left out. False when a runtime argument would change what the
// runner runs: one that moves where it fetches from goes to `refused`, one it could read as the
// package to run to `taken_as_package`.
bool read_arguments(const bj::Node* list, std::string_view list_key, Resolver& r, std::vector<std::string>& out,
                    std::optional<std::string_view> runner, std::vector<std::string>& refused, std::vector<std::string>& taken_as_package) {
  if (!list || list->kind != bj::Kind::Array) return true;
  bool ok = true;
  for (size_t i = 0; i < list->items.size(); ++i) {
    const bj::Node& a = list->items[i];
    const auto type = string_member(a, "type");
    const std::string key = std::string(list_key) + "." + std::to_string(i);
    if (type && *type == "named") {
      const auto flag = string_member(a, "name");
      if (!flag || base::trim_unicode(*flag).empty()) continue;
      const std::string f(base::trim_unicode(*flag));
      auto v = r.input(a, key, "argument", f);
      if (runner) {
        // Before the package every word is the runner's: a name that is not a long flag ("--",
        // "-y", "evil-pkg"), or a value standing alone after a flag that takes none, would be
        // read as the package to run. So the flag and its value go as one word, "--name=value",
        // and only a word the runner reads whole as one flag of its own is taken.
        if (is_runner_source_flag(*runner, f)) {
          refused.push_back(f);
          ok = false;
          continue;
        }
        if (v && f.find('=') != std::string::npos) {
          taken_as_package.push_back(f);
          ok = false;
          continue;
        }
        const std::string word = v ? f + "=" + *v : f;
        if (!read_as_one_flag(*runner, word)) {
          taken_as_package.push_back(word);
          ok = false;
          continue;
        }
        out.push_back(word);
        continue;
      }
      if (!v) continue;
      out.push_back(f);
      out.push_back(std::move(*v));
    } else {
      const auto hint = string_member(a, "valueHint");
      const std::string label = hint ? std::string(*hint) : "argument " + std::to_string(i + 1);
      auto v = r.input(a, key, "argument", label);
      // A positional argument before the package would be taken for the package to run.
      if (runner && v) {
        taken_as_package.push_back(*v);
        ok = false;
        continue;
      }
      if (v) out.push_back(std::move(*v));
    }
  }
  return ok;
}

// The stdio transport of one package, or none when it is not viable; the variables and runtime
// arguments that made an otherwise viable package unsafe are added to `refused`.
std::optional<StdioTransport> package_transport(const bj::Node& p, Resolver& r, std::vector<std::string>& refused,
                                               std::vector<std::string>& taken_as_package) {
  const auto type = string_member(p, "registryType");
  if (!type) return std::nullopt;
  const bool npm = base::iequals_ascii(*type, "npm");
  if (!npm && !base::iequals_ascii(*type, "pypi")) return std::nullopt;
  const bj::Node* transport = member(p, "transport");
  if (!transport) return std::nullopt;
  const auto ttype = string_member(*transport, "type");
  if (!ttype || !base::iequals_ascii(*ttype, "stdio")) return std::nullopt;

  // The runner follows from the registry type; a hint may only name that same runner (its further
  // words, flags that could point the runner elsewhere, are not used), and a hint naming another
  // program means the entry's runtime arguments are meant for that program.
  const std::string_view runner = npm ? "npx" : "uvx";
  if (const auto hint = string_member(p, "runtimeHint")) {
    const std::string_view h = base::trim_unicode(*hint);
    if (!h.empty() && h.substr(0, h.find_first_of(" \t\r\n\f\v")) != runner) return std::nullopt;
  }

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

  // Environment: the older "env" objects as fixed values, then the declared variables.
  StdioTransport t;
  for (auto& [name, value] : registry::read_env_objects(p)) t.env[name] = std::move(value);
  auto read_declared = [&](const bj::Node* list) {
    if (!list || list->kind != bj::Kind::Array) return;
    for (const auto& el : list->items) {
      const auto n = string_member(el, "name");
      if (!n) continue;
      const std::string name(base::trim_unicode(*n));
      if (name.empty() || t.env_meta.contains(name)) continue;
      const bool fixed = string_member(el, "value").has_value();
      auto v = r.input(el, "env." + name, "environment", name);
      if (fixed) {
        t.env[name] = std::move(*v);
        continue;
      }
      const InstallInput& in = r.inputs.back();
      if (v && !t.env.contains(name)) t.env[name] = std::move(*v);
      t.env_meta[name] = EnvVarMeta{in.is_secret, in.is_required, in.description};
    }
  };
  read_declared(member(p, "environmentVariables"));
  read_declared(member(*transport, "environmentVariables"));
  bool safe = true;
  for (const auto& [name, value] : t.env) {
    if (!is_loader_variable(name)) continue;
    refused.push_back(name);
    safe = false;
  }
  for (const auto& [name, meta] : t.env_meta) {
    if (t.env.contains(name) || !is_loader_variable(name)) continue;
    refused.push_back(name);
    safe = false;
  }

  t.command = std::string(runner);
  std::vector<std::string> runtime_args;
  if (!read_arguments(member(p, "runtimeArguments"), "runtime", r, runtime_args, runner, refused, taken_as_package)) safe = false;
  if (!safe) return std::nullopt;
  if (npm) t.args.push_back("-y");
  t.args.insert(t.args.end(), runtime_args.begin(), runtime_args.end());
  // Both runners take "name@version" (uv documents "uvx ruff@0.6.0"); what follows the package
  // goes to the server.
  t.args.push_back(std::string(id) + "@" + std::string(version));
  read_arguments(member(p, "packageArguments"), "package", r, t.args, std::nullopt, refused, taken_as_package);
  return t;
}

// An https address with a host (or, when allowed, plain http to a loopback address), without blanks.
bool remote_url_ok(std::string_view url, bool allow_loopback_http) {
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const auto u = base::parse_url(url);
  if (!u || u->host.empty()) return false;
  return u->scheme == "https" || (allow_loopback_http && base::http::https_or_loopback(url));
}

// Why a remote cannot be used, or none.
std::optional<std::string> remote_skip_reason(const bj::Node& r) {
  const auto url = string_member(r, "url");
  const std::string shown = url ? std::string(base::trim_unicode(*url)) : std::string("(no address)");
  const auto type = string_member(r, "type");
  // Entries written before the transport type existed are streamable HTTP. An "sse" remote is
  // reached at the same address: its POST is refused and the connect falls back to the event stream.
  if (!type || base::iequals_ascii(*type, "streamable-http") || base::iequals_ascii(*type, "sse")) return std::nullopt;
  return "Remote " + shown + " is skipped: unknown transport type '" + std::string(*type) + "'";
}

// An HTTP header name: one token (RFC 9110's tchar), so it cannot carry a colon or a line end.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (!alnum(ch) && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  return true;
}

// A header value: one line (libcurl would send the text after a CR or LF as headers of its own).
bool header_value_ok(std::string_view value) {
  for (char ch : value)
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
  return true;
}

std::optional<HttpTransport> remote_transport(const bj::Node& r, Resolver& res, bool allow_loopback_http, std::vector<std::string>& skipped,
                                              std::vector<std::string>& bad_urls, std::vector<std::string>& bad_headers) {
  const auto url = string_member(r, "url");
  if (!url) return std::nullopt;
  const std::string_view u = base::trim_unicode(*url);
  if (u.empty()) return std::nullopt;
  if (auto why = remote_skip_reason(r)) {
    skipped.push_back(std::move(*why));
    return std::nullopt;
  }
  // The template must be an https address or begin with a variable; the filled-in address is
  // checked again below.
  std::string probe;
  for (size_t i = 0; i < u.size(); ++i) {
    const size_t close = u[i] == '{' ? u.find('}', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      probe += u[i];
      continue;
    }
    probe += i == 0 ? "https://x" : "x";
    i = close;
  }
  if (!remote_url_ok(probe, allow_loopback_http)) return std::nullopt;
  HttpTransport t;
  t.url = res.substitute(std::string(u), member(r, "variables"), "url", "url");
  if (!remote_url_ok(t.url, allow_loopback_http) && res.missing.empty()) bad_urls.push_back(t.url);
  if (const bj::Node* headers = member(r, "headers"); headers && headers->kind == bj::Kind::Array) {
    for (const auto& h : headers->items) {
      const auto n = string_member(h, "name");
      if (!n || base::trim_unicode(*n).empty()) continue;
      const std::string name(base::trim_unicode(*n));
      auto v = res.input(h, "header." + name, "header", name);
      if (!header_name_ok(name) || (v && !header_value_ok(*v))) {
        bad_headers.push_back(name);
        continue;
      }
      if (v) t.headers[name] = std::move(*v);
    }
  } else if (headers && headers->kind == bj::Kind::Object) {
    // The older form: names with fixed values.
    for (const auto& m : headers->members) {
      if (m.value.kind != bj::Kind::String) continue;
      if (!header_name_ok(m.key) || !header_value_ok(m.value.text)) {
        bad_headers.push_back(m.key);
        continue;
      }
      t.headers[m.key] = m.value.text;
    }
  }
  return t;
}

// What a registry entry installs as with the given values.
struct RegistryPlan {
  std::optional<TransportConfig> transport;
  Resolver resolver;
  std::vector<std::string> refused;
  std::vector<std::string> taken_as_package;  // runtime arguments the runner could read as the package
  std::vector<std::string> skipped;
  std::vector<std::string> bad_urls;
  std::vector<std::string> bad_headers;  // names of headers whose name or value is not one line
};

RegistryPlan plan_registry(const RegistryEntry& e, const InstallValues& values, bool allow_loopback_http) {
  RegistryPlan plan{std::nullopt, Resolver{&values, {}, {}, {}, {}}, {}, {}, {}, {}, {}};
  auto parse_list = [](const std::optional<std::string>& json) -> std::optional<bj::Document> {
    if (!json) return std::nullopt;
    auto doc = bj::parse(*json);
    if (!doc || doc->root.kind != bj::Kind::Array) return std::nullopt;
    return std::move(*doc);
  };
  // Each candidate is tried with a resolver of its own, so that only the chosen one's inputs are
  // asked for.
  if (auto packages = parse_list(e.packages_json)) {
    for (const auto& p : packages->root.items) {
      // A package of a type Kivo cannot run is named, so that an entry with nothing else says why.
      if (const auto type = string_member(p, "registryType");
          type && !base::iequals_ascii(*type, "npm") && !base::iequals_ascii(*type, "pypi")) {
        const auto id = string_member(p, "identifier");
        plan.skipped.push_back(fmt::format("Package {} is skipped: its package type '{}' is not supported (npm and pypi packages are)",
                                           id ? std::string(base::trim_unicode(*id)) : std::string("(unnamed)"), *type));
        continue;
      }
      Resolver r{&values, {}, {}, {}, {}};
      if (auto t = package_transport(p, r, plan.refused, plan.taken_as_package)) {
        plan.transport = std::move(*t);
        plan.resolver = std::move(r);
        return plan;
      }
    }
  }
  if (auto remotes = parse_list(e.remotes_json)) {
    for (const auto& rem : remotes->root.items) {
      Resolver r{&values, {}, {}, {}, {}};
      std::vector<std::string> bad, bad_headers;
      if (auto t = remote_transport(rem, r, allow_loopback_http, plan.skipped, bad, bad_headers)) {
        plan.transport = std::move(*t);
        plan.resolver = std::move(r);
        plan.bad_urls = std::move(bad);
        plan.bad_headers = std::move(bad_headers);
        return plan;
      }
    }
  }
  return plan;
}

std::string join_names(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

}  // namespace

std::string RegistryInstallForm::to_json_text() const {
  detail::Ordered j = detail::Ordered::object();
  j["name"] = name;
  j["transport"] = transport;
  detail::Ordered list = detail::Ordered::array();
  for (const auto& in : inputs) {
    detail::Ordered i = detail::Ordered::object();
    i["key"] = in.key;
    i["kind"] = in.kind;
    i["name"] = in.name;
    i["description"] = in.description ? detail::Ordered(*in.description) : detail::Ordered(nullptr);
    i["is_required"] = in.is_required;
    i["is_secret"] = in.is_secret;
    i["default"] = in.default_value ? detail::Ordered(*in.default_value) : detail::Ordered(nullptr);
    i["choices"] = in.choices;
    i["placeholder"] = in.placeholder ? detail::Ordered(*in.placeholder) : detail::Ordered(nullptr);
    list.push_back(std::move(i));
  }
  j["inputs"] = std::move(list);
  j["skipped"] = skipped;
  j["command"] = command;
  j["url"] = url ? detail::Ordered(*url) : detail::Ordered(nullptr);
  return detail::dump(j);
}

HvExpected<RegistryInstallForm> IntegrationManager::registry_install_form(const std::string& name) {
  RegistryInstallForm form;
  form.name = name;
  auto recommended = get_recommended_transport_config_for_registry_name(name);
  if (!recommended) return std::unexpected(recommended.error());
  if (*recommended) {
    form.transport = std::holds_alternative<StdioTransport>(**recommended) ? "stdio" : "http";
    return form;
  }
  auto cached = get_registry_entry(name);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return hv_message("Registry entry not found: " + name);
  RegistryPlan plan = plan_registry(**cached, {}, settings_.allow_loopback_http_remotes);
  form.skipped = plan.skipped;
  if (!plan.transport) {
    if (!plan.skipped.empty()) return hv_message(fmt::format("No usable package or remote for registry entry '{}': {}", name, join_names(plan.skipped)));
    return hv_message("No viable stdio package or remote URL found for registry entry '" + name + "'");
  }
  form.transport = std::holds_alternative<StdioTransport>(*plan.transport) ? "stdio" : "http";
  form.inputs = std::move(plan.resolver.inputs);
  // What it runs or calls, every value the user gives standing as its name in angle brackets: the
  // package, the runner's flags and the server's arguments are seen before anything runs. (No
  // value is put in, so a secret's default never shows.)
  InstallValues shown;
  for (const auto& in : form.inputs) shown[in.key] = "<" + in.name + ">";
  RegistryPlan filled = plan_registry(**cached, shown, settings_.allow_loopback_http_remotes);
  if (const auto* t = filled.transport ? std::get_if<StdioTransport>(&*filled.transport) : nullptr) {
    form.command.push_back(t->command);
    form.command.insert(form.command.end(), t->args.begin(), t->args.end());
  } else if (const auto* h = filled.transport ? std::get_if<HttpTransport>(&*filled.transport) : nullptr) {
    form.url = h->url;
  }
  return form;
}

HvExpected<InstallPreview> IntegrationManager::preview_registry_entry(const std::string& name, const InstallValues& values) {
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
  RegistryPlan plan = plan_registry(e, values, settings_.allow_loopback_http_remotes);
  if (plan.transport) {
    const Resolver& r = plan.resolver;
    if (!r.missing.empty()) return hv_message(fmt::format("Registry entry '{}' needs a value for {}", e.name, join_names(r.missing)));
    if (!r.invalid.empty())
      return hv_message(fmt::format("Registry entry '{}' was given a value that is not one of the choices for {}", e.name, join_names(r.invalid)));
    if (!plan.bad_urls.empty())
      return hv_message(fmt::format("Registry entry '{}' gives the address '{}', which is not an https address", e.name, plan.bad_urls.front()));
    if (!plan.bad_headers.empty())
      return hv_message(fmt::format("Registry entry '{}' is refused: the header {} has a name or value that is not a single line",
                                    e.name, join_names(plan.bad_headers)));
    return make_preview(name, McpServerConfig{std::move(*plan.transport), auth});
  }
  if (!plan.taken_as_package.empty())
    return hv_message(fmt::format("Registry entry '{}' is refused: the package runner could read its runtime argument {} as another "
                                  "package to run",
                                  e.name, join_names(plan.taken_as_package)));
  if (!plan.refused.empty()) {
    return hv_message(fmt::format("Registry entry '{}' is refused: it sets {}, which would change where the package runner loads "
                                  "code or trust from",
                                  e.name, join_names(plan.refused)));
  }
  if (!plan.skipped.empty()) return hv_message(fmt::format("No usable package or remote for registry entry '{}': {}", e.name, join_names(plan.skipped)));
  return hv_message("No viable stdio package or remote URL found for registry entry '" + e.name + "'");
}

HvExpected<Integration> IntegrationManager::install_registry_entry(const std::string& name, const InstallPreview& confirmed,
                                                                   const InstallValues& values) {
  auto preview = preview_registry_entry(name, values);
  if (!preview) return std::unexpected(preview.error());
  if (*preview != confirmed) return not_confirmed(name);
  McpServerConfig entry = preview->entry;
  // Secret headers the user gave go to the credential store; the entry keeps references. (Secret
  // environment variables are moved by the catalog update through their metadata.)
  if (auto* h = std::get_if<HttpTransport>(&entry.transport)) {
    auto cached = get_registry_entry(name);
    if (!cached) return std::unexpected(cached.error());
    std::set<std::string> secret;
    if (*cached) {
      RegistryPlan plan = plan_registry(**cached, values, settings_.allow_loopback_http_remotes);
      for (const auto& in : plan.resolver.inputs)
        if (in.is_secret && in.kind == "header") secret.insert(in.name);
    }
    for (auto& [header, value] : h->headers) {
      if (!secret.contains(header) || value.empty() || credentials::referenced_key(value)) continue;
      const std::string key = secrets::header_key(name, header);
      if (auto r = store_.set(key, value); !r) return std::unexpected(r.error());
      value = credentials::reference_to(key);
    }
  }
  auto written = update_catalog([&](McpCatalog& c) -> HvExpected<void> {
    c.servers.insert_or_assign(name, entry);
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
