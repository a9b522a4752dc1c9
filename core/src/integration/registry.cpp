/*
 * Downloads the server list of an MCP registry page by page, turns it into RegistryEntry records,
 * and pulls environment variables out of a package description. fetch_registry drives the
 * download: it asks get_page for a page until there is a body or no point in going on, reads the
 * body with read_servers_response, and maps the servers that are not deleted with
 * map_registry_entry. A failure keeps the earlier work: the result then holds the pages read so
 * far, an error text, and complete left unset. A process-wide counter numbers the downloads, so
 * that a store can tell which one began later.
 */
#include "core/integration/registry.hpp"

#include <nlohmann/json.hpp>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "base/text.hpp"

namespace kivo::integration::registry {

namespace bj = base::json;
using Void = bj::ReadResult<void>;

namespace {

// The result names no value type, so the same call can end a function returning Void and one
// returning a whole response.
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

// With an empty element function the elements are accepted as they come, whatever their shape;
// "packages" and "remotes" are checked this way.
Void check_list(const bj::Node& n, const std::function<Void(const bj::Node&)>& element) {
  return bj::read_seq(n, [&](size_t, const bj::Node& e) { return element ? element(e) : Void{}; });
}

// The members of a server whose shapes the page's reader keeps as JSON text.
Void check_server_members(const bj::Node& server) {
  // A value that is not an object passes here: the envelope reader has already run on the same
  // data, and this adds checks on top of it.
  if (server.kind != bj::Kind::Object) return {};
  for (const auto& m : server.members) {
    if (m.key == "repository") {
      // A null repository counts as an absent one.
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

// The callback gets a field's position in kFields, so 0 is "servers" and 1 is "metadata";
// reordering the array means changing the test on i. One bad server fails the whole page.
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
            // An envelope without a status text counts as active, so fetch_registry neither drops
            // nor marks the server.
            std::string status = "active";
            std::optional<std::string> server_meta;
            for (const auto& m : e.members) {
              if (m.key == "server") {
                if (auto c = check_server_members(m.value); !c) return c;
                // Kept as JSON text because read_server_publisher_meta parses it later, when the
                // nodes of this page are no longer at hand. A null "_meta" is the same as none.
                for (const auto& sm : m.value.members)
                  if (sm.key == "_meta") server_meta = sm.value.is_null() ? std::nullopt : std::optional(bj::to_value(sm.value).dump());
              } else if (m.key == "_meta") {
                for (const auto& om : m.value.members)
                  if (om.key == kOfficialMetaKey)
                    for (const auto& f : om.value.members)
                      if (f.key == "status" && f.value.kind == bj::Kind::String) status = f.value.text;
              }
            }
            // The three lists grow together, after the last check that can return early.
            // fetch_registry reads them with one shared index, so a push left out of one list
            // would pair servers with the wrong status.
            page.servers.push_back(std::move(*env));
            page.statuses.push_back(std::move(status));
            page.server_meta.push_back(std::move(server_meta));
            return {};
          });
        }
        // Null metadata means no next cursor, which fetch_registry takes as the end of the list.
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

// Trims the texts, drops blank ones and joins the rest without spaces: " a ", "" and "b" give
// "a,b". If nothing is left the result is nullopt rather than an empty text, so the column stays
// NULL.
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

namespace {

// Categories, keywords and author from the publisher's metadata in a server's "_meta"; true when
// that metadata is there. Lists of texts (a single text counts as a list of one); anything else
// is skipped, as the publisher's metadata has no fixed shape.
bool read_server_publisher_meta(const std::optional<std::string>& meta, RegistryEntry& e) {
  if (!meta) return false;
  auto doc = bj::parse(*meta);
  if (!doc || doc->root.kind != bj::Kind::Object) return false;
  // Points into doc, which must stay alive until the members have been read. If the key occurs
  // twice, the last one counts.
  const bj::Node* publisher = nullptr;
  for (const auto& m : doc->root.members)
    if (m.key == kPublisherMetaKey) publisher = &m.value;
  if (!publisher || publisher->kind != bj::Kind::Object) return false;
  // A single text becomes a list of one, and an array keeps its strings, so ["a", 5] gives just
  // "a". Other kinds give nullopt, which join_csv passes on.
  auto texts = [](const bj::Node& v) -> std::optional<std::vector<std::string>> {
    if (v.kind == bj::Kind::String) return std::vector<std::string>{v.text};
    if (v.kind != bj::Kind::Array) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v.items)
      if (item.kind == bj::Kind::String) out.push_back(item.text);
    return out;
  };
  for (const auto& m : publisher->members) {
    if (m.key == "categories") e.categories = join_csv(texts(m.value));
    else if (m.key == "keywords") e.keywords = join_csv(texts(m.value));
    else if (m.key == "author" && m.value.kind == bj::Kind::String) e.author = m.value.text;
  }
  // True even when none of the three members was found: the presence of the publisher's object
  // alone rules out the fallback in map_registry_entry.
  return true;
}

}  // namespace

// Takes the envelope by value so that its texts can be moved into the entry. The server's "_meta"
// comes separately, as the text that read_servers_response put aside.
HvExpected<RegistryEntry> map_registry_entry(RegistryServerEnvelope envelope, const std::optional<std::string>& server_meta) {
  RegistryServer& s = envelope.server;
  RegistryEntry e;
  e.name = std::move(s.name);
  e.title = std::move(s.title);
  e.description = std::move(s.description);
  e.version = std::move(s.version);
  e.website_url = std::move(s.website_url);
  // Text that does not parse is treated like missing text, so a broken icon or repository costs
  // that one field and not the entry.
  auto parse = [](const std::optional<std::string>& text) -> std::optional<bj::Document> {
    if (!text) return std::nullopt;
    auto d = bj::parse(*text);
    if (!d) return std::nullopt;
    return std::move(*d);
  };
  if (auto icons = parse(s.icons); icons && icons->root.kind == bj::Kind::Array) {
    // Takes the first icon with a text "src": for [{}, {"src": "x"}] that is "x". The inner break
    // leaves just the member loop, so the outer loop needs its own test.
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
  // Missing lists are stored as an empty JSON array, so an entry made here has JSON text in both
  // fields.
  e.packages_json = s.packages ? std::move(s.packages) : std::optional<std::string>("[]");
  e.remotes_json = s.remotes ? std::move(s.remotes) : std::optional<std::string>("[]");
  // The registry keeps what the publisher sent under the server's own "_meta"; an envelope's
  // publisher metadata, which the registry does not send, is read as a fallback only.
  const bool from_server = read_server_publisher_meta(server_meta, e);
  if (envelope.meta) {
    // The fallback is all or nothing. Once the server has publisher metadata of its own, the
    // envelope's does not fill in fields missing from it.
    if (auto& p = envelope.meta->publisher_provided; p && !from_server) {
      e.categories = join_csv(p->categories);
      e.keywords = join_csv(p->keywords);
      e.author = std::move(p->author);
    }
    if (auto& o = envelope.meta->official) {
      e.published_at = std::move(o->published_at);
      e.updated_at = std::move(o->updated_at);
    }
  }
  // The stamp is not known yet; upsert_registry_entries_at binds the time it is given and does not
  // read this field.
  e.cached_at = std::string();
  return e;
}

// The pointer leads into n, so n has to outlive it. Returns null for a missing key and for a node
// that is not an object, which lets callers chain lookups; of duplicate keys the last wins.
const bj::Node* member(const bj::Node& n, std::string_view key) {
  if (n.kind != bj::Kind::Object) return nullptr;
  const bj::Node* found = nullptr;
  for (const auto& m : n.members)
    if (m.key == key) found = &m.value;
  return found;
}

// Lists the transport's variables before the package's and keeps duplicates. The order matters to
// extract_stdio_env_from_package, where a later pair overwrites an earlier one: A=1 in the
// transport and A=2 in the package end as A=2.
std::vector<std::pair<std::string, std::string>> read_env_objects(const bj::Node& package) {
  std::vector<std::pair<std::string, std::string>> out;
  const bj::Node* transport = member(package, "transport");
  for (const bj::Node* obj : {transport ? member(*transport, "env") : nullptr, member(package, "env")}) {
    if (!obj || obj->kind != bj::Kind::Object) continue;
    for (const auto& m : obj->members) {
      std::string value;
      // Other kinds become their JSON text, so the number 8080 gives "8080" and true gives "true";
      // null gives an empty value.
      if (m.value.kind == bj::Kind::String) value = m.value.text;
      else if (!m.value.is_null()) value = bj::to_value(m.value).dump();
      out.emplace_back(m.key, std::move(value));
    }
  }
  return out;
}

// Combines two sources: "env" objects, which carry values, and "environmentVariables" lists, which
// declare names with defaults and descriptions. A name put into env also gets an entry in
// env_meta, so a caller can look up one from the other.
ExtractedEnv extract_stdio_env_from_package(const bj::Node& package) {
  ExtractedEnv out;
  const bj::Node* transport = member(package, "transport");
  for (const auto& [name, value] : read_env_objects(package)) {
    out.env[name] = value;
    out.env_meta.try_emplace(name, EnvVarMeta{});
  }
  auto read_declared = [&](const bj::Node* list) {
    if (!list || list->kind != bj::Kind::Array) return;
    for (const auto& el : list->items) {
      const bj::Node* name = member(el, "name");
      if (!name || name->kind != bj::Kind::String) continue;
      const std::string n(base::trim_unicode(name->text));
      if (n.empty()) continue;
      const bj::Node* def = member(el, "default");
      // A default does not replace a value that is already there, whether from an "env" object or
      // an earlier declaration. A declared name without a text default still appears, with an
      // empty value.
      out.env.try_emplace(n, def && def->kind == bj::Kind::String ? def->text : std::string());
      EnvVarMeta meta;
      if (const bj::Node* v = member(el, "isSecret"); v && v->kind == bj::Kind::Bool) meta.is_secret = v->boolean;
      if (const bj::Node* v = member(el, "isRequired"); v && v->kind == bj::Kind::Bool) meta.is_required = v->boolean;
      if (const bj::Node* v = member(el, "description"); v && v->kind == bj::Kind::String) meta.description = v->text;
      // Unlike the value, the description of a variable is replaced. If the package declares KEY
      // with default "a" and the transport declares it with "b", the value stays "a" while the
      // meta is the transport's.
      out.env_meta[n] = std::move(meta);
    }
  };
  read_declared(member(package, "environmentVariables"));
  read_declared(transport ? member(*transport, "environmentVariables") : nullptr);
  return out;
}

// Gives the code with its reason, such as "404 Not Found". A code outside the table comes back as
// the bare number, so 418 gives "418".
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
        // Tested before appending, so the body cannot grow past the limit. With a limit of 10 and
        // 8 bytes held, a chunk of 2 fits, while a chunk of 3 sets too_big and ends the reading.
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

// One page's outcome: its body, or why it failed and whether asking again may help (with the
// pause the registry asked for, if it did).
struct PageAnswer {
  // Set on success alone; fetch_registry uses its presence as the sign that the page arrived.
  std::optional<std::string> body;
  std::string error;
  // Off unless get_page finds a failure that may pass, so an unexpected kind of failure ends the
  // download instead of repeating it.
  bool retry = false;
  std::optional<std::chrono::milliseconds> retry_after;
};

// Retry-After as seconds or as an HTTP date; none when absent or unreadable.
std::optional<std::chrono::milliseconds> retry_after(const base::http::Response& r) {
  const auto v = r.header("Retry-After");
  if (!v) return std::nullopt;
  return base::http::retry_after_wait(*v, std::chrono::system_clock::now());
}

// Makes a single attempt; repeating and waiting are left to fetch_registry. The order of the
// checks decides the message: a request that failed, then the status, then the size, then a body
// that broke off.
PageAnswer get_page(const base::http::Client& client, const FetchOptions& o, const std::string& url, std::stop_token stop) {
  PageAnswer a;
  base::http::Request req;
  req.url = url;
  req.total_timeout = o.request_timeout;
  auto resp = client.send(std::move(req), stop);
  if (!resp) {
    a.error = "MCP Registry request failed: " + resp.error().to_string();
    // A cancelled request was stopped on purpose, so it is not tried again.
    a.retry = !resp.error().is_cancelled();
    return a;
  }
  bool too_big = false;
  // Read before the status is looked at, because an error answer's body goes into the message.
  auto body = read_limited(*resp, o.max_body_bytes, too_big, stop);
  const int status = resp->status();
  if (status < 200 || status > 299) {
    const std::string text = body && !too_big ? base::utf8_lossy(*body) : std::string();
    a.error = "MCP Registry returned " + status_text(status) + ": " + text;
    // Too many requests, a request time-out and server errors may pass with time. Others, such as
    // 404, would most likely come back the same.
    a.retry = status == 429 || status == 408 || (status >= 500 && status <= 599);
    a.retry_after = retry_after(*resp);
    return a;
  }
  // Comes before the test of the body, so an oversized answer gets its own message however
  // read_body reports a reading that the callback ended. Asking again would not make it smaller,
  // so retry stays off.
  if (too_big) {
    a.error = "Failed to parse MCP Registry response: response body is larger than " + std::to_string(o.max_body_bytes) + " bytes";
    return a;
  }
  if (!body) {
    // A body cut off by a time-out or a dropped connection may come whole on the next attempt.
    a.error = "MCP Registry request failed: " + body.error().to_string();
    a.retry = !body.error().is_cancelled();
    return a;
  }
  a.body = std::move(*body);
  return a;
}

}  // namespace

// Strips every trailing slash, so a base written with none, one or two of them gives the same
// endpoint.
std::string servers_endpoint(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(kServersPath);
}

RegistryFetch fetch_registry(const base::http::Client& client, const FetchOptions& o, std::stop_token stop) {
  static std::atomic<uint64_t> fetches{0};
  RegistryFetch out;
  // Counting starts at 1, which leaves 0 to mean "no number" in store_registry_fetch. The counter
  // is atomic because downloads may start on different threads.
  out.begun = ++fetches;
  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen;
  const std::string endpoint = servers_endpoint(o.base_url);
  for (uint32_t page = 1;; ++page) {
    // With max_pages at 3, pages 1 to 3 are read, and an error is set if a cursor leads on to a
    // fourth. The entries read by then stay in the result.
    if (page > o.max_pages) {
      out.error = "MCP Registry has more than " + std::to_string(o.max_pages) + " pages";
      return out;
    }
    // Deleted servers are listed only when asked for; an installed one that was deleted must be seen.
    std::string url = endpoint + "?version=latest&include_deleted=true&limit=" + std::to_string(o.page_limit);
    // A cursor is the registry's own text and may hold characters such as "&" that would otherwise
    // split the query.
    if (cursor) url += "&cursor=" + base::http::percent_encode(*cursor);
    PageAnswer a;
    uint32_t attempt = 1;
    std::chrono::milliseconds backoff = o.first_backoff;
    for (;; ++attempt) {
      a = get_page(client, o, url, stop);
      // A max_attempts of 0 counts as 1. The breaks leave attempt at the number of requests really
      // made, which the error text below reports.
      if (a.body || !a.retry || attempt >= std::max<uint32_t>(o.max_attempts, 1) || stop.stop_requested()) break;
      // The cap applies to the wait and not to backoff, which goes on doubling: from 1 s with a
      // cap of 5 s the waits are 1, 2, 4, 5 and 5 s.
      std::chrono::milliseconds wait = std::min(backoff, o.max_backoff);
      if (a.retry_after) {
        // A longer pause than max_backoff ends the download, as asking sooner would ignore the
        // registry's request. The seconds are rounded up, so 1500 ms is reported as 2 s.
        if (*a.retry_after > o.max_backoff) {
          const auto secs = std::chrono::ceil<std::chrono::seconds>(*a.retry_after).count();
          a.error = "MCP Registry asked to wait " + std::to_string(secs) + " s before page " + std::to_string(page) + " (" + a.error + ")";
          break;
        }
        wait = *a.retry_after;
      }
      if (!base::http::wait_unless_stopped(wait, stop)) break;
      backoff *= 2;
    }
    if (!a.body) {
      out.error = a.error + " (page " + std::to_string(page) + ", " + std::to_string(attempt) + (attempt == 1 ? " attempt)" : " attempts)");
      return out;
    }
    auto parsed = bj::read_text(*a.body, read_servers_response);
    if (!parsed) {
      out.error = "Failed to parse MCP Registry response: error decoding response body: " + parsed.error().to_string() + " (page " +
                  std::to_string(page) + ")";
      return out;
    }
    // A page is kept whole or not at all.
    std::vector<RegistryEntry> entries;
    // Gathered per page and moved to the result after the loop, so an error halfway through adds
    // nothing from this page.
    std::vector<std::string> deprecated, deleted;
    for (size_t i = 0; i < parsed->servers.size(); ++i) {
      auto& env = parsed->servers[i];
      const std::string& status = parsed->statuses[i];
      // A deleted server hands on its name and no entry, so that the store can remove its row.
      if (status == "deleted") {
        deleted.push_back(env.server.name);
        continue;
      }
      // A deprecated server is both named here and kept as an entry. The name must be copied
      // before env is moved from on the next line.
      if (status == "deprecated") deprecated.push_back(env.server.name);
      auto e = map_registry_entry(std::move(env), parsed->server_meta[i]);
      if (!e) {
        out.error = e.error().to_string() + " (page " + std::to_string(page) + ")";
        return out;
      }
      entries.push_back(std::move(*e));
    }
    std::move(entries.begin(), entries.end(), std::back_inserter(out.entries));
    std::move(deprecated.begin(), deprecated.end(), std::back_inserter(out.deprecated));
    std::move(deleted.begin(), deleted.end(), std::back_inserter(out.deleted));
    out.pages_read = page;
    std::optional<std::string> next;
    if (parsed->metadata) next = std::move(parsed->metadata->next_cursor);
    // A missing or blank cursor marks the last page. This is the one place that sets complete, and
    // store_registry_fetch removes unlisted servers on the strength of it.
    if (!next || base::trim_unicode(*next).empty()) {
      out.complete = true;
      return out;
    }
    // A repeated cursor would lead round the same pages until max_pages. With cursors c1, c2, c1
    // the third page is still kept, and the download then ends as incomplete.
    if (!seen.insert(*next).second) {
      out.error = "MCP Registry sent cursor " + base::debug_quoted(*next) + " twice";
      return out;
    }
    cursor = std::move(next);
  }
}

RegistryFetch fetch_registry_with_default_client(const FetchOptions& options) {
  base::http::Options opts;
  opts.max_redirects = 5;
  base::http::Client client(opts);
  return fetch_registry(client, options);
}

}  // namespace kivo::integration::registry
