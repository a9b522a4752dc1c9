/*
 * Converts integrations, their transports and registry entries between C++ values, JSON and
 * database rows. Writers build JSON objects key by key; detail::to_ordered supplies the nested
 * parts, and to_public_json starts from the full object and blanks secrets in it. Readers turn a
 * JSON node into a value or an error, and find the transport's form by trying stdio and then HTTP.
 * The queries at the end share one column list, whose order row_to_integration counts on, and its
 * JSON columns pass through readers of the same kind.
 */
#include "core/integration/schema.hpp"

#include <array>

#include "base/log.hpp"
#include "core/integration/catalog.hpp"
#include "core/integration/secrets.hpp"
#include "json_util.hpp"

namespace kivo::integration {

namespace bj = base::json;
using detail::Ordered;
using Void = bj::ReadResult<void>;

namespace {

constexpr std::string_view kLog = "kivo::integration::schema";
// The position of each word is the numeric value of its enumerator, in both directions: read_word
// casts the index it finds to the enum, and to_word indexes the array with the enum. So
// `"oauth2"`, at index 2, becomes `static_cast<AuthType>(2)`. A new or moved enumerator needs its
// word at the same position.
constexpr std::array<std::string_view, 3> kAuthWords = {"none", "api_key", "oauth2"};
constexpr std::array<std::string_view, 2> kTransportWords = {"stdio", "http"};
constexpr std::array<std::string_view, 4> kStatusWords = {"available", "pending", "connected", "error"};

template <class E, size_t N>
bj::ReadResult<E> read_word(const bj::Node& n, const std::array<std::string_view, N>& words) {
  auto i = bj::read_variant(n, words);
  if (!i) return std::unexpected(i.error());
  return static_cast<E>(*i);
}

}  // namespace

std::string_view to_word(AuthType t) { return kAuthWords[static_cast<size_t>(t)]; }
std::string_view to_word(Transport t) { return kTransportWords[static_cast<size_t>(t)]; }
std::string_view to_word(IntegrationStatus s) { return kStatusWords[static_cast<size_t>(s)]; }

bj::ReadResult<AuthType> read_auth_type(const bj::Node& n) { return read_word<AuthType>(n, kAuthWords); }
bj::ReadResult<Transport> read_transport(const bj::Node& n) { return read_word<Transport>(n, kTransportWords); }
bj::ReadResult<IntegrationStatus> read_integration_status(const bj::Node& n) { return read_word<IntegrationStatus>(n, kStatusWords); }

// ---- JSON writing ----------------------------------------------------------------------------

namespace detail {

// The `client_secret` key is present either way; without `with_secret` its value is null, whatever
// the config holds. integration_ordered passes false, so an integration's JSON does not carry the
// secret.
Ordered to_ordered(const OAuthConfig& c, bool with_secret) {
  Ordered j = Ordered::object();
  j["client_id"] = c.client_id;
  j["client_secret"] = with_secret ? opt(c.client_secret) : Ordered(nullptr);
  j["auth_url"] = c.auth_url;
  j["token_url"] = c.token_url;
  j["scopes"] = c.scopes;
  j["pkce_required"] = c.pkce_required;
  j["redirect_uri"] = opt(c.redirect_uri);
  return j;
}

Ordered to_ordered(const EnvVarMeta& m) {
  Ordered j = Ordered::object();
  j["is_secret"] = m.is_secret;
  j["is_required"] = m.is_required;
  j["description"] = opt(m.description);
  return j;
}

namespace {
// std::map iterates by key, so the members come out sorted by name. Starting from an object makes
// an empty map `{}` rather than null.
Ordered string_map(const std::map<std::string, std::string>& m) {
  Ordered j = Ordered::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}
}  // namespace

Ordered to_ordered(const TransportConfig& t) {
  Ordered j = Ordered::object();
  if (const auto* s = std::get_if<StdioTransport>(&t)) {
    j["command"] = s->command;
    j["args"] = s->args;
    j["env"] = string_map(s->env);
    Ordered meta = Ordered::object();
    for (const auto& [k, v] : s->env_meta) meta[k] = to_ordered(v);
    j["env_meta"] = std::move(meta);
  } else {
    const auto& h = std::get<HttpTransport>(t);
    j["url"] = h.url;
    j["headers"] = string_map(h.headers);
  }
  return j;
}

Ordered to_ordered(const McpServerConfig& s) {
  // The transport's keys and `auth_type` share one flat object, the shape that try_stdio and
  // try_http read when given an `auth` pointer.
  Ordered j = to_ordered(s.transport);
  j["auth_type"] = std::string(to_word(s.auth_type));
  return j;
}

// ---- JSON reading steps ----------------------------------------------------------------------

Void read_string_list(const bj::Node& n, std::vector<std::string>& out) {
  // Emptied first, so earlier content does not mix with the new. After a failure part way, `out`
  // holds the elements before the bad one; try_stdio then drops the whole value.
  out.clear();
  return bj::read_seq(n, [&](size_t, const bj::Node& e) -> Void {
    auto s = bj::read_string(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    return {};
  });
}

Void read_string_map(const bj::Node& n, std::map<std::string, std::string>& out) {
  out.clear();
  return bj::read_map(n, [&](const std::string& k, const bj::Node& v) -> Void {
    auto s = bj::read_string(v);
    if (!s) return std::unexpected(s.error());
    out[k] = std::move(*s);
    return {};
  });
}

Void read_env_meta_map(const bj::Node& n, std::map<std::string, EnvVarMeta>& out) {
  out.clear();
  return bj::read_map(n, [&](const std::string& k, const bj::Node& v) -> Void {
    auto m = read_env_var_meta(v);
    if (!m) return std::unexpected(m.error());
    out[k] = std::move(*m);
    return {};
  });
}

}  // namespace detail

std::string to_json_text(const EnvVarMeta& m) { return detail::dump(detail::to_ordered(m)); }
std::string to_json_text(const TransportConfig& t) { return detail::dump(detail::to_ordered(t)); }

namespace {

// Environment values and headers are written as held; to_public_json builds on this object and
// blanks the secret ones.
Ordered integration_ordered(const Integration& i) {
  Ordered j = Ordered::object();
  j["id"] = i.id;
  j["name"] = i.name;
  j["slug"] = i.slug;
  j["icon"] = detail::opt(i.icon);
  j["description"] = detail::opt(i.description);
  j["category"] = detail::opt(i.category);
  j["auth_type"] = std::string(to_word(i.auth_type));
  j["oauth_config"] = i.oauth_config ? detail::to_ordered(*i.oauth_config, false) : Ordered(nullptr);
  j["credential_key"] = detail::opt(i.credential_key);
  j["oauth_expires_at"] = detail::opt(i.oauth_expires_at);
  j["transport"] = std::string(to_word(i.transport));
  j["transport_config"] = i.transport_config ? detail::to_ordered(*i.transport_config) : Ordered(nullptr);
  j["status"] = std::string(to_word(i.status));
  j["error_message"] = detail::opt(i.error_message);
  j["created_at"] = i.created_at;
  j["connected_at"] = detail::opt(i.connected_at);
  return j;
}

Ordered registry_ordered(const RegistryEntry& e) {
  using detail::opt;
  Ordered j = Ordered::object();
  j["name"] = e.name;
  j["title"] = opt(e.title);
  j["description"] = opt(e.description);
  j["version"] = opt(e.version);
  j["icon_url"] = opt(e.icon_url);
  j["website_url"] = opt(e.website_url);
  j["repository_url"] = opt(e.repository_url);
  j["packages_json"] = opt(e.packages_json);
  j["remotes_json"] = opt(e.remotes_json);
  j["categories"] = opt(e.categories);
  j["keywords"] = opt(e.keywords);
  j["author"] = opt(e.author);
  j["published_at"] = opt(e.published_at);
  j["updated_at"] = opt(e.updated_at);
  j["cached_at"] = opt(e.cached_at);
  return j;
}

}  // namespace

std::string Integration::to_json_text() const { return detail::dump(integration_ordered(*this)); }
std::string to_json_text(const RegistryEntry& e) { return detail::dump(registry_ordered(e)); }

Ordered to_public_json(const Integration& i) {
  Ordered j = integration_ordered(i);
  // A reference into `j`, so the edits below change the result in place. With no transport config
  // neither branch runs.
  Ordered& t = j["transport_config"];
  if (const auto* s = i.transport_config ? std::get_if<StdioTransport>(&*i.transport_config) : nullptr) {
    // `env_meta` may describe a variable that has no value in `env`; without the contains check
    // the assignment would add it as a null member. With env `{"A":"1"}` and both A and B marked
    // secret, the result is `{"A":null}`.
    for (const auto& [name, meta] : s->env_meta)
      if (meta.is_secret && t["env"].contains(name)) t["env"][name] = nullptr;
  } else if (const auto* h = i.transport_config ? std::get_if<HttpTransport>(&*i.transport_config) : nullptr) {
    // These names come from the same map that filled `t["headers"]`, so each is already there and
    // needs no check. The name stays visible and only the value becomes null.
    for (const auto& [name, value] : h->headers)
      if (secrets::is_credential_header(name)) t["headers"][name] = nullptr;
  }
  return j;
}

Ordered to_json(const RegistryEntry& e) { return registry_ordered(e); }

std::string to_json_text(const std::vector<db::roster::IntegrationRef>& list) {
  Ordered j = Ordered::array();
  // Empty references are skipped, so the array can be shorter than `list`.
  for (const auto& i : list)
    if (i) j.push_back(integration_ordered(*i));
  return detail::dump(j);
}

std::string to_json_text(const std::vector<RegistryEntry>& list) {
  Ordered j = Ordered::array();
  for (const auto& e : list) j.push_back(registry_ordered(e));
  return detail::dump(j);
}

// ---- JSON reading ----------------------------------------------------------------------------

bj::ReadResult<EnvVarMeta> read_env_var_meta(const bj::Node& n) {
  // No require step follows the read, so a missing key is no error and its member keeps
  // EnvVarMeta's default.
  static constexpr std::string_view kFields[] = {"is_secret", "is_required", "description"};
  EnvVarMeta m;
  bj::StructReader r(n, "EnvVarMeta", kFields);
  auto ok = r.read(
      [&](size_t i, const bj::Node& v) -> Void {
        switch (i) {
          case 0: return bj::read_into(v, m.is_secret);
          case 1: return bj::read_into(v, m.is_required);
          default: return bj::read_into(v, m.description);
        }
      },
      [](size_t) { return true; });
  if (!ok) return std::unexpected(ok.error());
  return m;
}

namespace detail {

namespace {
Void read_auth_into(const bj::Node& v, AuthType& out) {
  auto a = read_auth_type(v);
  if (!a) return std::unexpected(a.error());
  out = *a;
  return {};
}
}  // namespace

// The object forms only: an untagged variant never matches an array. Any fault (a repeated key, a
// wrong type) makes the variant not match.
std::optional<StdioTransport> try_stdio(const bj::Node& n, bool args_required, AuthType* auth) {
  // With an `auth` pointer, `auth_type` is a fifth known field and goes to `*auth`. With null only
  // four names are passed, so the default case, which dereferences the pointer, is not reached.
  // `*auth` can be written even when the result is none, since a later field may still fail, so
  // its value counts only on a match.
  if (n.kind != bj::Kind::Object) return std::nullopt;
  static constexpr std::string_view kFields[] = {"command", "args", "env", "env_meta", "auth_type"};
  StdioTransport s;
  bj::StructReader r(n, "Stdio", std::span<const std::string_view>(kFields, auth ? 5 : 4));
  auto ok = r.read([&](size_t i, const bj::Node& v) -> Void {
    switch (i) {
      case 0: return bj::read_into(v, s.command);
      case 1: return read_string_list(v, s.args);
      case 2: return read_string_map(v, s.env);
      case 3: return read_env_meta_map(v, s.env_meta);
      default: return read_auth_into(v, *auth);
    }
  });
  // `{"command":"x"}` matches when `args_required` is false and not when it is true. The error
  // itself is dropped, since none only says that this form does not fit.
  if (!ok || !(args_required ? r.require({0, 1}) : r.require({0}))) return std::nullopt;
  return s;
}

std::optional<HttpTransport> try_http(const bj::Node& n, AuthType* auth) {
  if (n.kind != bj::Kind::Object) return std::nullopt;
  static constexpr std::string_view kFields[] = {"url", "headers", "auth_type"};
  HttpTransport h;
  bj::StructReader r(n, "Http", std::span<const std::string_view>(kFields, auth ? 3 : 2));
  auto ok = r.read([&](size_t i, const bj::Node& v) -> Void {
    switch (i) {
      case 0: return bj::read_into(v, h.url);
      case 1: return read_string_map(v, h.headers);
      default: return read_auth_into(v, *auth);
    }
  });
  if (!ok || !r.require({0})) return std::nullopt;
  return h;
}

}  // namespace detail

// Stdio is tried first and wins if both forms would match. It needs `args` here, so
// `{"command":"x"}` fits neither form and ends in the error, as does any array. The reasons of the
// two attempts are lost: a wrong type in `env` gives the same message as an empty object.
bj::ReadResult<TransportConfig> read_transport_config(const bj::Node& n) {
  if (auto s = detail::try_stdio(n, true, nullptr)) return TransportConfig{std::move(*s)};
  if (auto h = detail::try_http(n, nullptr)) return TransportConfig{std::move(*h)};
  return std::unexpected(bj::custom_error("data did not match any variant of untagged enum TransportConfig", n.end));
}

bj::ReadResult<TransportConfig> read_transport_config_text(std::string_view text) { return bj::read_text(text, read_transport_config); }

// ---- Rows ------------------------------------------------------------------------------------

const std::string_view kIntegrationColumns =
    "id, name, slug, icon, description, category, auth_type, oauth_config, credential_key, oauth_expires_at, transport, "
    "transport_config, status, error_message, created_at, connected_at";

namespace {

// Null, numbers and blobs all count as no text rather than as an error. Callers here copy, compare
// or parse the view before the statement steps on.
std::optional<std::string_view> text_of(const db::Statement& s, int i) {
  if (s.column_type(i) != db::ColumnType::Text) return std::nullopt;
  return s.text_view(i);
}
std::string text_or_empty(const db::Statement& s, int i) { return std::string(text_of(s, i).value_or("")); }
OptText opt_text(const db::Statement& s, int i) {
  auto t = text_of(s, i);
  return t ? OptText(std::string(*t)) : std::nullopt;
}

}  // namespace

// Reads sixteen columns by position, starting at `f`, in the order of kIntegrationColumns; a
// column added there must be added here at the same offset. A row with bad content still gives an
// integration: missing text becomes empty or none, unknown words fall back to a default, and JSON
// that does not parse is logged and left out.
Integration row_to_integration(const db::Statement& s, int f) {
  Integration i;
  i.id = text_or_empty(s, f + 0);
  i.name = text_or_empty(s, f + 1);
  i.slug = text_or_empty(s, f + 2);
  i.icon = opt_text(s, f + 3);
  i.description = opt_text(s, f + 4);
  i.category = opt_text(s, f + 5);
  const auto auth = text_of(s, f + 6);
  // Comparing an empty optional with a word is false, so null and unknown words both end at None.
  // Transport and status below fall back to Stdio and Available in the same way.
  i.auth_type = auth == "oauth2" ? AuthType::OAuth2 : auth == "api_key" ? AuthType::ApiKey : AuthType::None;
  if (auto t = text_of(s, f + 7)) {
    auto c = read_oauth_config_text(*t);
    if (c) i.oauth_config = std::move(*c);
    else base::log::warn(kLog, "Failed to parse oauth_config JSON integration_id={} error={}", i.id, c.error().to_string());
  }
  i.credential_key = opt_text(s, f + 8);
  i.oauth_expires_at = opt_text(s, f + 9);
  i.transport = text_of(s, f + 10) == "http" ? Transport::Http : Transport::Stdio;
  if (auto t = text_of(s, f + 11)) {
    auto c = read_transport_config_text(*t);
    if (c) i.transport_config = std::move(*c);
    else base::log::warn(kLog, "Failed to parse transport_config JSON integration_id={} error={}", i.id, c.error().to_string());
  }
  const auto status = text_of(s, f + 12);
  i.status = status == "error"       ? IntegrationStatus::Error
             : status == "connected" ? IntegrationStatus::Connected
             : status == "pending"   ? IntegrationStatus::Pending
                                     : IntegrationStatus::Available;
  i.error_message = opt_text(s, f + 13);
  i.created_at = text_or_empty(s, f + 14);
  i.connected_at = opt_text(s, f + 15);
  return i;
}

namespace {

std::string select(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kIntegrationColumns;
  sql += " FROM integrations ";
  sql += tail;
  return sql;
}

template <class... A>
HvExpected<std::optional<Integration>> one(db::Connection& c, const std::string& sql, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return db::fail_with("Query error: ", st.error());
  if (auto r = st->bind_all(args...); !r) return db::fail_with("Query error: ", r.error());
  auto has = st->step();
  if (!has) return db::fail_with("Query error: ", has.error());
  // No row is a success with an empty optional, distinct from a failed query.
  if (!*has) return std::optional<Integration>{};
  return std::optional<Integration>(row_to_integration(*st));
}

template <class... A>
HvExpected<std::vector<Integration>> list(db::Connection& c, const std::string& sql, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return db::fail_with("Query error: ", st.error());
  if (auto r = st->bind_all(args...); !r) return db::fail_with("Query error: ", r.error());
  std::vector<Integration> out;
  // A failing step ends the call with an error and drops the rows already collected, so a caller
  // does not get a partial list. The prefix `Row error` sets it apart from failures to prepare or
  // bind.
  for (;;) {
    auto has = st->step();
    if (!has) return db::fail_with("Row error: ", has.error());
    if (!*has) return out;
    out.push_back(row_to_integration(*st));
  }
}

}  // namespace

HvExpected<std::optional<Integration>> get_integration(db::Connection& c, std::string_view id) {
  static const std::string sql = select("WHERE id = ?");
  return one(c, sql, id);
}

HvExpected<std::optional<Integration>> get_integration_by_slug(db::Connection& c, std::string_view slug) {
  static const std::string sql = select("WHERE slug = ?");
  return one(c, sql, slug);
}

HvExpected<std::vector<Integration>> get_all_integrations(db::Connection& c) {
  static const std::string sql = select("ORDER BY name");
  return list(c, sql);
}

HvExpected<std::vector<Integration>> get_loadout_integrations(db::Connection& c, std::string_view loadout_id) {
  // Splits kIntegrationColumns at its commas and puts `i.` before each name, so `id, name` becomes
  // `i.id, i.name`; a bare name could be ambiguous once two tables are joined. The order stays,
  // which keeps the offsets of row_to_integration valid. This works because the list holds plain
  // column names: an expression with a comma inside would be cut in two.
  static const std::string sql = [] {
    std::string cols;
    std::string_view all = kIntegrationColumns;
    // Every selected column qualified with the integrations table.
    size_t pos = 0;
    while (pos < all.size()) {
      size_t comma = all.find(',', pos);
      std::string_view col = all.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      while (!col.empty() && col.front() == ' ') col.remove_prefix(1);
      if (!cols.empty()) cols += ", ";
      cols += "i.";
      cols += col;
      // The last column has no comma after it; adding 1 to npos would wrap `pos` to 0 and start
      // the list again.
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    return "SELECT " + cols +
           " FROM integrations i JOIN loadout_integrations li ON li.integration_id = i.id WHERE li.loadout_id = ? ORDER BY i.name";
  }();
  return list(c, sql, loadout_id);
}

HvExpected<std::vector<Integration>> get_connected_integrations(db::Connection& c) {
  // The literal must stay equal to the word for Connected in kStatusWords and to the one
  // row_to_integration compares with.
  static const std::string sql = select("WHERE status = 'connected' ORDER BY name");
  return list(c, sql);
}

}  // namespace kivo::integration
