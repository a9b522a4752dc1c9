#include "core/integration/registry.hpp"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/text.hpp"

namespace kivo::integration::registry {

namespace bj = base::json;
using Void = bj::ReadResult<void>;

namespace {

std::unexpected<bj::ReadError> fail(bj::ReadError e) { return std::unexpected(std::move(e)); }

// An optional record member that is an object with the given optional string fields only checked
// for type (the mapping reads them later).
Void check_string_fields(const bj::Node& n, std::string_view name, std::initializer_list<std::string_view> fields) {
  bj::StructReader r(n, name, fields);
  return r.read([](size_t, const bj::Node& v) -> Void {
    std::optional<std::string> s;
    return bj::read_into(v, s);
  });
}

Void check_list(const bj::Node& n, const std::function<Void(const bj::Node&)>& element) {
  return bj::read_seq(n, [&](size_t, const bj::Node& e) { return element ? element(e) : Void{}; });
}

// The members of a server whose shapes the page's reader keeps as JSON text.
Void check_server_members(const bj::Node& server) {
  if (server.kind != bj::Kind::Object) return {};
  for (const auto& m : server.members) {
    if (m.key == "repository") {
      if (!m.value.is_null())
        if (auto r = check_string_fields(m.value, "RegistryRepository", {"url"}); !r) return r;
    } else if (m.key == "icons") {
      if (auto r = check_list(m.value, [](const bj::Node& e) { return check_string_fields(e, "RegistryIcon", {"src"}); }); !r) return r;
    } else if (m.key == "packages" || m.key == "remotes") {
      if (auto r = check_list(m.value, nullptr); !r) return r;
    }
  }
  return {};
}

}  // namespace

bj::ReadResult<RegistryServersResponse> read_servers_response(const bj::Node& n) {
  static constexpr std::string_view kFields[] = {"servers", "metadata"};
  RegistryServersResponse page;
  bj::StructReader r(n, "RegistryServersResponse", kFields);
  auto ok = r.read(
      [&](size_t i, const bj::Node& v) -> Void {
        if (i == 0) {
          return bj::read_seq(v, [&](size_t, const bj::Node& e) -> Void {
            auto env = read_registry_server_envelope(e);
            if (!env) return fail(env.error());
            for (const auto& m : e.members)
              if (m.key == "server")
                if (auto c = check_server_members(m.value); !c) return c;
            page.servers.push_back(std::move(*env));
            return {};
          });
        }
        if (v.is_null()) {
          page.metadata.reset();
          return {};
        }
        auto meta = read_registry_response_metadata(v);
        if (!meta) return fail(meta.error());
        page.metadata = std::move(*meta);
        return {};
      },
      [](size_t) { return true; });
  if (!ok) return fail(ok.error());
  return page;
}

std::optional<std::string> join_csv(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  std::string out;
  for (const auto& s : *list) {
    const std::string_view t = base::trim_unicode(s);
    if (t.empty()) continue;
    if (!out.empty()) out += ',';
    out += t;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

HvExpected<RegistryEntry> map_registry_entry(RegistryServerEnvelope envelope) {
  RegistryServer& s = envelope.server;
  RegistryEntry e;
  e.name = std::move(s.name);
  e.title = std::move(s.title);
  e.description = std::move(s.description);
  e.version = std::move(s.version);
  e.website_url = std::move(s.website_url);
  auto parse = [](const std::optional<std::string>& text) -> std::optional<bj::Document> {
    if (!text) return std::nullopt;
    auto d = bj::parse(*text);
    if (!d) return std::nullopt;
    return std::move(*d);
  };
  if (auto icons = parse(s.icons); icons && icons->root.kind == bj::Kind::Array) {
    for (const auto& icon : icons->root.items) {
      for (const auto& m : icon.members) {
        if (m.key == "src" && m.value.kind == bj::Kind::String) {
          e.icon_url = m.value.text;
          break;
        }
      }
      if (e.icon_url) break;
    }
  }
  if (auto repo = parse(s.repository); repo && repo->root.kind == bj::Kind::Object) {
    for (const auto& m : repo->root.members)
      if (m.key == "url" && m.value.kind == bj::Kind::String) e.repository_url = m.value.text;
  }
  e.packages_json = s.packages ? std::move(s.packages) : std::optional<std::string>("[]");
  e.remotes_json = s.remotes ? std::move(s.remotes) : std::optional<std::string>("[]");
  if (envelope.meta) {
    if (auto& p = envelope.meta->publisher_provided) {
      e.categories = join_csv(p->categories);
      e.keywords = join_csv(p->keywords);
      e.author = std::move(p->author);
    }
    if (auto& o = envelope.meta->official) {
      e.published_at = std::move(o->published_at);
      e.updated_at = std::move(o->updated_at);
    }
  }
  e.cached_at = std::string();
  return e;
}

ExtractedEnv extract_stdio_env_from_package(const bj::Node& package) {
  ExtractedEnv out;
  auto member = [](const bj::Node& n, std::string_view key) -> const bj::Node* {
    if (n.kind != bj::Kind::Object) return nullptr;
    const bj::Node* found = nullptr;
    for (const auto& m : n.members)
      if (m.key == key) found = &m.value;  // a repeated key: the last one, as a parsed map keeps
    return found;
  };
  const bj::Node* transport = member(package, "transport");
  auto read_env_object = [&](const bj::Node* obj) {
    if (!obj || obj->kind != bj::Kind::Object) return;
    for (const auto& m : obj->members) {
      std::string value;
      if (m.value.kind == bj::Kind::String) value = m.value.text;
      else if (!m.value.is_null()) value = bj::to_value(m.value).dump();
      out.env[m.key] = std::move(value);
      out.env_meta.try_emplace(m.key, EnvVarMeta{});
    }
  };
  read_env_object(transport ? member(*transport, "env") : nullptr);
  read_env_object(member(package, "env"));
  auto read_declared = [&](const bj::Node* list) {
    if (!list || list->kind != bj::Kind::Array) return;
    for (const auto& el : list->items) {
      const bj::Node* name = member(el, "name");
      if (!name || name->kind != bj::Kind::String) continue;
      const std::string n(base::trim_unicode(name->text));
      if (n.empty()) continue;
      const bj::Node* def = member(el, "default");
      out.env.try_emplace(n, def && def->kind == bj::Kind::String ? def->text : std::string());
      EnvVarMeta meta;
      if (const bj::Node* v = member(el, "isSecret"); v && v->kind == bj::Kind::Bool) meta.is_secret = v->boolean;
      if (const bj::Node* v = member(el, "isRequired"); v && v->kind == bj::Kind::Bool) meta.is_required = v->boolean;
      if (const bj::Node* v = member(el, "description"); v && v->kind == bj::Kind::String) meta.description = v->text;
      out.env_meta[n] = std::move(meta);
    }
  };
  read_declared(member(package, "environmentVariables"));
  read_declared(transport ? member(*transport, "environmentVariables") : nullptr);
  return out;
}

std::string status_text(int status) {
  static const std::map<int, std::string_view> kReasons = {
      {400, "Bad Request"},       {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},         {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {409, "Conflict"},          {410, "Gone"},                  {413, "Payload Too Large"},
      {422, "Unprocessable Entity"}, {429, "Too Many Requests"},  {500, "Internal Server Error"},
      {501, "Not Implemented"},   {502, "Bad Gateway"},           {503, "Service Unavailable"},
      {504, "Gateway Timeout"},   {300, "Multiple Choices"},      {301, "Moved Permanently"},
      {302, "Found"},             {303, "See Other"},             {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"},   {100, "Continue"},
  };
  std::string out = std::to_string(status);
  if (auto it = kReasons.find(status); it != kReasons.end()) {
    out += ' ';
    out += it->second;
  }
  return out;
}

namespace {

// The body, read up to `limit` bytes; more is an error.
base::http::Result<std::string> read_limited(base::http::Response& r, size_t limit, bool& too_big, std::stop_token stop) {
  std::string body;
  too_big = false;
  auto done = r.read_body(
      [&](std::string_view chunk) {
        if (body.size() + chunk.size() > limit) {
          too_big = true;
          return false;
        }
        body.append(chunk);
        return true;
      },
      stop);
  if (!done) return std::unexpected(done.error());
  return body;
}

}  // namespace

HvExpected<std::vector<RegistryEntry>> fetch_registry(const base::http::Client& client, const FetchOptions& o, std::stop_token stop) {
  std::vector<RegistryEntry> out;
  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen;
  for (uint32_t page = 0;; ++page) {
    if (page >= o.max_pages) return hv_message("MCP Registry has more than " + std::to_string(o.max_pages) + " pages");
    base::http::Request req;
    req.url = o.base_url + std::string(kServersPath) + "?version=latest";
    if (cursor) req.url += "&cursor=" + base::http::percent_encode(*cursor);
    req.total_timeout = o.request_timeout;
    auto resp = client.send(std::move(req), stop);
    if (!resp) return hv_message("MCP Registry request failed: " + resp.error().to_string());
    bool too_big = false;
    auto body = read_limited(*resp, o.max_body_bytes, too_big, stop);
    const int status = resp->status();
    if (status < 200 || status > 299) {
      const std::string text = body && !too_big ? base::utf8_lossy(*body) : std::string();
      return hv_message("MCP Registry returned " + status_text(status) + ": " + text);
    }
    if (too_big) {
      return hv_message("Failed to parse MCP Registry response: response body is larger than " + std::to_string(o.max_body_bytes) +
                        " bytes");
    }
    if (!body) return hv_message("Failed to parse MCP Registry response: error decoding response body: " + body.error().to_string());
    auto parsed = bj::read_text(*body, read_servers_response);
    if (!parsed) {
      return hv_message("Failed to parse MCP Registry response: error decoding response body: " + parsed.error().to_string());
    }
    for (auto& env : parsed->servers) {
      auto e = map_registry_entry(std::move(env));
      if (!e) return std::unexpected(e.error());
      out.push_back(std::move(*e));
    }
    std::optional<std::string> next;
    if (parsed->metadata) next = std::move(parsed->metadata->next_cursor);
    if (!next || base::trim_unicode(*next).empty()) return out;
    if (!seen.insert(*next).second) return hv_message("MCP Registry sent cursor " + base::debug_quoted(*next) + " twice");
    cursor = std::move(next);
  }
}

HvExpected<std::vector<RegistryEntry>> fetch_registry_with_default_client(const FetchOptions& options) {
  base::http::Options opts;
  opts.max_redirects = 5;
  base::http::Client client(opts);
  return fetch_registry(client, options);
}

}  // namespace kivo::integration::registry
