/*
 * Routes each request to one handler and shapes every answer, for an API guarded by a token file.
 * CliApi::start writes a fresh token and builds the object; handle queues a request on the pool,
 * where answer checks its headers and passes it to Router::dispatch. Dispatch picks the route,
 * decodes the path parameters, reads the declared query fields and the JSON body, and only then
 * calls the handler, so handlers rely on those checks. Failures before the handler are plain text
 * with an HTTP error status, while a handler's errors normally travel as status 200 with "ok":
 * false.
 */
#include "core/cli_api/cli.hpp"

#include <cerrno>
#include <exception>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "base/blocking_pool.hpp"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "../db/store_util.hpp"

namespace kivo::cli_api {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "cli_api";

// The content type is set only when there is a body, so the bare 401, 403, 404, 405 and 503
// answers carry no headers from here.
HttpResponse plain(int status, std::string text) {
  HttpResponse r{status, {}, std::move(text)};
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

// The replace handler turns invalid UTF-8 inside strings into U+FFFD; with the default handler
// dump would throw, and one bad stored string would cost the whole answer.
HttpResponse envelope(int status, const ordered_json& object) {
  return HttpResponse{status,
                      {{"Content-Type", "application/json"}},
                      object.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}

// Null means the value is not an object or lacks the name. A member that is present but JSON null
// still gives a pointer, so callers can tell the two apart. The pointer leads into `value` and
// must not outlive it.
const ordered_json* member(const ordered_json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Empty segments are dropped: "/a//b/" gives "a", "b", and "/" gives none. Patterns and request
// paths both go through here, so leading, trailing and doubled slashes never affect a match.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// The reader's text for a value that is not a decimal unsigned 32-bit number, or none.
std::optional<std::string> u32_error(std::string_view v) {
  // One leading plus is accepted, so "+7" reads as 7, while a lone "+" falls through to the
  // empty-string error.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return "cannot parse integer from empty string";
  uint64_t n = 0;
  // All characters are checked before any arithmetic, so a long text with a letter at its end is
  // reported as an invalid digit, not as too large.
  for (char c : v) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  for (char c : v) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps the sum far below the 64-bit limit: n is at most 4294967295
    // before the next multiplication. 4294967295 passes and 4294967296 is refused.
    if (n > 0xFFFFFFFFull) return "number too large to fit in target type";
  }
  return std::nullopt;
}

std::optional<std::string> kind_error(QueryKind kind, std::string_view v) {
  switch (kind) {
    case QueryKind::Text:
      return std::nullopt;
    case QueryKind::U32:
      return u32_error(v);
    case QueryKind::Bool:
      if (v == "true" || v == "false") return std::nullopt;
      return std::string("provided string was not `true` or `false`");
  }
  return std::nullopt;
}

// Reads the query string into the route's record: the named fields only.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_query(std::string_view query,
                                                                                        const RouteDefinition& def) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // An empty query skips the loop. With "a=1&" the second round finds an empty pair at the end,
  // ignores it and breaks.
  while (i <= query.size() && !query.empty()) {
    size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view pair = query.substr(i, j - i);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      std::string key = base::percent_decode(pair.substr(0, eq), true);
      // Keys that the route does not declare match nothing here and are ignored without an error.
      for (const auto& f : def.query) {
        if (f.name != key) continue;
        // A number's sign may come as a bare '+', which is not read as a space there.
        std::string value =
            eq == std::string_view::npos ? std::string() : base::percent_decode(pair.substr(eq + 1), f.kind == QueryKind::Text);
        // A repeated field is refused even when both values are equal, so "limit=5&limit=5" fails.
        // This runs before the kind check, so a bad second value is reported as a duplicate.
        for (const auto& [k, v] : out) {
          if (k == key) return std::unexpected(fmt::format("duplicate field `{}`", key));
        }
        // A field without '=' has an empty value here: fine for Text, an error for U32 and Bool.
        // Passing this check is what lets query_u32 and query_bool convert without checking again.
        if (auto e = kind_error(f.kind, value)) return std::unexpected(*e);
        out.emplace_back(base::utf8_lossy(key), base::utf8_lossy(value));
      }
    }
    if (j == query.size()) break;
    i = j + 1;
  }
  // Required fields are checked last, so a malformed or repeated field is reported ahead of a
  // missing one. A required Text field that is present but empty counts as found.
  for (const auto& f : def.query) {
    if (!f.required) continue;
    bool found = false;
    for (const auto& [k, v] : out) found = found || k == f.name;
    if (!found) return std::unexpected(fmt::format("missing field `{}`", f.name));
  }
  return out;
}

}  // namespace

// ---- Envelope and helpers ----

const ordered_json* body_member(const ordered_json& value, std::string_view name) { return member(value, name); }

HttpResponse cli_ok(const ordered_json& data) {
  ordered_json o = ordered_json::object();
  o["ok"] = true;
  o["data"] = data;
  return envelope(200, o);
}

HttpResponse cli_err_status(int status, std::string_view message) {
  ordered_json o = ordered_json::object();
  o["ok"] = false;
  o["error"] = std::string(message);
  return envelope(status, o);
}

// Status 200 is deliberate: the request was understood and the operation failed, so the client
// must look at "ok" and not at the HTTP status.
HttpResponse cli_err_from_hv(const HvError& error) { return cli_err_status(200, error.to_string()); }

// An absent member, a null and a wrong type all give the same error; an empty string is accepted.
HvExpected<std::string> required_str(const ordered_json& value, std::string_view name) {
  if (const auto* m = member(value, name); m && m->is_string()) return m->get<std::string>();
  return hv_fail(HvError::invalid_argument(fmt::format("Missing or invalid '{}'", name)));
}

std::optional<std::string> optional_str(const ordered_json& value, std::string_view name) {
  if (const auto* m = member(value, name); m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::optional<int32_t> optional_i32(const ordered_json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (!m) return std::nullopt;
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would change it. 2147483647 is returned; 2147483648
  // gives none, as does a floating-point 3.0.
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(v);
    return std::nullopt;
  }
  if (m->is_number_integer()) {
    const auto v = m->get<int64_t>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

std::optional<bool> optional_bool(const ordered_json& value, std::string_view name) {
  if (const auto* m = member(value, name); m && m->is_boolean()) return m->get<bool>();
  return std::nullopt;
}

HvExpected<void> persist_config(const fs::path& data_dir, const config::KivoConfig& config) {
  return config::write_config(data_dir, config);
}

// ---- Requests ----

const std::string& CliRequest::param(std::string_view name) const {
  // A static string lets an unknown name return a valid reference. For a known name the reference
  // points into this request's params and lasts no longer than they do.
  static const std::string empty;
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return empty;
}

// None means the field was not sent, which differs from a field sent with an empty value.
std::optional<std::string> CliRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

Router& Router::route(RouteDefinition def) {
  // The members of a braced list are initialised left to right, so the pattern is split before
  // `def` is moved from.
  Entry e{split_path(def.pattern), std::move(def)};
  routes_.push_back(std::move(e));
  return *this;
}

// The nested router is taken by value so that its entries can be moved out. Only the split
// segments gain the prefix; def.pattern keeps its own text. A nested "/" has no segments and so
// answers at the prefix itself.
Router& Router::nest(std::string_view prefix, Router other) {
  const auto head = split_path(prefix);
  for (auto& e : other.routes_) {
    std::vector<std::string> segs = head;
    segs.insert(segs.end(), e.segments.begin(), e.segments.end());
    e.segments = std::move(segs);
    routes_.push_back(std::move(e));
  }
  return *this;
}

HttpResponse Router::dispatch(const CliState& state, const HttpRequest& request) const {
  std::string_view target = request.path;
  std::string_view query;
  if (auto q = request.target.find('?'); q != std::string::npos) query = std::string_view(request.target).substr(q + 1);
  const auto segments = split_path(target);

  // A literal segment beats a parameter at the same place ("/defaults" before "/:id"), whatever the
  // order of registration; the method is chosen among the routes of the winning pattern.
  const Entry* found = nullptr;
  bool path_known = false;
  std::vector<bool> best_mask;
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& e : routes_) {
    if (e.segments.size() != segments.size()) continue;
    // Parameters are collected per candidate and kept only if that route wins, so a losing pattern
    // leaves no names behind.
    std::vector<std::pair<std::string, std::string>> p;
    std::vector<bool> mask(segments.size(), false);
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      if (e.segments[i].starts_with(':')) {
        p.emplace_back(e.segments[i].substr(1), segments[i]);
        mask[i] = true;
      } else {
        match = e.segments[i] == segments[i];
      }
    }
    if (!match) continue;
    // Masks compare left to right with false below true, so the earliest literal decides. For
    // "/providers/defaults", a literal pattern has {false, false} and "/providers/:id" has {false,
    // true}; the smaller one wins.
    if (path_known && mask > best_mask) continue;
    if (!path_known || mask < best_mask) {
      // A more literal pattern discards a route already found, even if the new pattern lacks the
      // request's method. The answer is then 405, not a fall back to the parameter route.
      found = nullptr;
      best_mask = mask;
      path_known = true;
    }
    // Among equal masks the first route registered with this method is kept.
    if (!found && e.def.method == request.method) {
      found = &e;
      params = std::move(p);
    }
  }
  if (!found) return plain(path_known ? 405 : 404, "");

  // Decoding follows the split, so a segment "a%2Fb" arrives as the single value "a/b". Invalid
  // UTF-8 is refused here, so handlers get valid text from param.
  for (auto& [name, value] : params) {
    value = base::percent_decode(value, false);
    if (!base::is_valid_utf8(value)) {
      return plain(400, fmt::format("Invalid URL: Cannot parse `{}` with value `{}` to a `String`", name,
                                    base::utf8_lossy(value)));
    }
  }

  std::vector<std::pair<std::string, std::string>> query_fields;
  // A route that declares no fields ignores its query string, however malformed.
  if (!found->def.query.empty()) {
    auto q = read_query(query, found->def);
    if (!q) return plain(400, "Failed to deserialize query string: " + q.error());
    query_fields = std::move(*q);
  }

  ordered_json body;
  bool has_body = false;
  // The document is kept beside `body` because the handler gets a pointer to its root; it must
  // stay alive until the handler returns.
  std::optional<base::json::Document> doc;
  if (found->def.body != BodyKind::None) {
    const auto content_type = request.header("Content-Type");
    const bool json_type = content_type && base::is_json_content_type(*content_type);
    std::optional<std::string> syntax_error;
    if (json_type) {
      auto parsed = base::json::parse(request.body);
      if (!parsed) syntax_error = parsed.error().to_string();
      else if (parsed->trailing) syntax_error = parsed->trailing->to_string();
      else {
        doc = std::move(*parsed);
        body = base::json::to_value(doc->root);
        has_body = true;
      }
    }
    // Only BodyKind::Json turns these problems into an answer, with the content type judged before
    // the syntax. For a kind that is neither None nor Json the handler still runs, with a null
    // body and has_body false.
    if (found->def.body == BodyKind::Json) {
      if (!json_type) return plain(415, "Expected request with `Content-Type: application/json`");
      if (syntax_error) return plain(400, "Failed to parse the request body as JSON: " + *syntax_error);
    }
  }

  CliRequest call{state, std::move(params), std::move(query_fields), body, has_body, doc ? &doc->root : nullptr};
  // An exception from a handler becomes an error envelope here, so it does not travel up into the
  // pool's task.
  try {
    return found->def.handler(call);
  } catch (const std::exception& e) {
    return cli_err_from_hv(HvError::message(fmt::format("DB task join error: {}", e.what())));
  }
}

// Converts without checking, so `name` must be declared as QueryKind::U32 on the route; read_query
// has then already refused non-digits, empty text and values above 32 bits.
std::optional<uint32_t> query_u32(const CliRequest& req, std::string_view name) {
  auto v = req.query_value(name);
  if (!v) return std::nullopt;
  std::string_view t = *v;
  if (t.starts_with('+')) t.remove_prefix(1);
  uint64_t n = 0;
  for (char c : t) n = n * 10 + static_cast<uint64_t>(c - '0');
  return static_cast<uint32_t>(n);
}

std::optional<bool> query_bool(const CliRequest& req, std::string_view name) {
  auto v = req.query_value(name);
  if (!v) return std::nullopt;
  return *v == "true";
}

HvExpected<void> in_transaction(db::KivoDb& db, const std::function<HvExpected<void>()>& body) {
  return db::detail::atomically(db.conn(), body);
}

Router cli_router() {
  Router r;
  r.nest("/providers", provider_routes::router());
  r.nest("/agents", agent_routes::router());
  r.nest("/party", party_routes::router());
  r.nest("/harnesses", harness_routes::router());
  r.nest("/integrations", integration_routes::router());
  r.nest("/config", config_routes::router());
  r.nest("/system", system_routes::router());
  r.nest("/loadouts", loadout_routes::router());
  return r;
}

// ---- The mounted API ----

fs::path CliApi::token_path(const fs::path& data_dir) { return data_dir / "cli-token"; }

CliApi::CliApi(CliState state, std::shared_ptr<base::BlockingPool> pool, std::string token)
    : state_(std::move(state)), pool_(std::move(pool)), token_(std::move(token)), router_(cli_router()) {}

// The token file is written before the object exists, so a failed write yields an error and no
// API. The path is taken from `state` first, because `state` is moved into the object at the end.
HvExpected<std::shared_ptr<CliApi>> CliApi::start(CliState state, CliApiOptions options) {
  // 256 random bits; the file is how the command-line client, running as the same user, proves it.
  std::string token = base::to_hex(base::random_bytes(32));
  if (auto w = base::write_file_atomic(token_path(state.data_dir), token, 0600); !w) {
    return hv_fail(HvError::io(fmt::format("Failed to write {}: {}", token_path(state.data_dir).string(), w.error().message)));
  }
  auto pool = options.pool ? options.pool : std::make_shared<base::BlockingPool>();
  // The object has to be owned by a shared_ptr, since handle calls shared_from_this.
  return std::shared_ptr<CliApi>(new CliApi(std::move(state), std::move(pool), std::move(token)));
}

CliApi::~CliApi() {
  // Only our own token is removed: a later run may already have written its own.
  const fs::path p = token_path(state_.data_dir);
  // The error-code form of remove keeps a failed deletion from throwing out of the destructor.
  if (auto held = base::read_file(p); held && *held == token_) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

HttpResponse CliApi::answer(const HttpRequest& request) const {
  // No browser is a client of these routes, whatever page it shows.
  if (request.header("Origin")) return plain(403, "");
  const auto auth = request.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  bool allowed = false;
  // The length is compared first because CRYPTO_memcmp reads token_.size() bytes from both sides.
  // That call takes the same time wherever the first difference lies, so timing does not show how
  // much of a guess was right.
  if (auth && auth->size() == kBearer.size() + token_.size() && auth->starts_with(kBearer)) {
    allowed = CRYPTO_memcmp(auth->data() + kBearer.size(), token_.data(), token_.size()) == 0;
  }
  if (!allowed) return plain(401, "");
  return router_.dispatch(state_, request);
}

void CliApi::handle(HttpRequest request, Done done) {
  // The callback is shared because two places may need it: the queued task, and the refusal below,
  // which runs after the task's captures were moved into the submit call.
  auto shared_done = std::make_shared<Done>(std::move(done));
  const bool queued = pool_->submit([self = shared_from_this(), request = std::move(request), shared_done]() mutable {
    HttpResponse response = self->answer(request);
    // Let go before answering: once a client has its answer the task holds no part of the API, so
    // an owner that stops it right after ends it then (its token file goes at once), not later
    // on this thread.
    self.reset();
    (*shared_done)(std::move(response));
  });
  // When the pool refuses the task, the callback runs at once on the caller's thread and not on a
  // pool thread.
  if (!queued) (*shared_done)(plain(503, ""));
}

}  // namespace kivo::cli_api
