// The streamable HTTP transport: every message is one POST to the server's endpoint; a request is
// answered with one JSON body or with an event stream that carries its response among the
// server's own notifications and requests.
#include <algorithm>
#include <thread>
#include <fmt/core.h>

#include "base/http_status.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/sse.hpp"
#include "core/mcp_client/transport.hpp"
#include "wire.hpp"

namespace kivo::mcp_client {

namespace {

constexpr std::string_view kTarget = "mcp_client::transport";

using base::http::status_text;

// Only a tab and the visible ASCII range are accepted in header values taken over.
bool is_plain_header_value(std::string_view v) {
  // Refusing CR and LF keeps a value that came from the server from starting a header line of its
  // own when it is sent back. An empty value passes.
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// At most kMaxErrorBodyBytes of the body: a server answering an error without end must not make
// the client hold it all. The transfer is abandoned past the cap.
std::string read_error_body(base::http::Response& r) {
  std::string body;
  bool cut = false;
  (void)r.read_body([&](std::string_view piece) {
    // body never grows past the cap, so this cannot wrap. With a cap of 10 and 8 bytes held, a
    // piece of 5 adds 2 and sets the cut mark; a piece of 2 fills the cap without it.
    const size_t room = kMaxErrorBodyBytes - body.size();
    body.append(piece.substr(0, room));
    if (piece.size() > room) {
      cut = true;
      return false;
    }
    return true;
  });
  // The cut can fall inside a multi-byte character, hence the lossy conversion. A read that fails
  // midway is ignored, and what had arrived is returned.
  std::string text = base::utf8_lossy(body);
  if (cut) text += fmt::format(" [cut at {} bytes]", kMaxErrorBodyBytes);
  return text;
}

// A plain 403 is final; one whose challenge names insufficient_scope can be cured by authorizing
// again, so exchange() treats it like a 401.
bool is_scope_refusal(int status, std::string_view www_authenticate) {
  return status == 403 && www_authenticate.find("insufficient_scope") != std::string_view::npos;
}

HvError too_large(size_t cap) {
  return HvError::message(fmt::format("MCP server message exceeds the limit of {} bytes", cap));
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

HttpTransport::HttpTransport(std::string url, std::map<std::string, std::string> headers, HttpTransportOptions options)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      options_(options),
      client_(std::make_unique<base::http::Client>()) {}

// The token becomes one of the fixed headers, so it goes out unchanged with every request, the
// closing DELETE included.
std::unique_ptr<HttpTransport> HttpTransport::with_auth(std::string url, const std::string& token, HttpTransportOptions options) {
  return std::make_unique<HttpTransport>(std::move(url), std::map<std::string, std::string>{{"Authorization", "Bearer " + token}},
                                         options);
}

HttpTransport::~HttpTransport() = default;

// Returns a copy taken under the lock; another thread may replace or clear the session right
// after.
std::optional<std::string> HttpTransport::session_id() const {
  std::lock_guard lk(session_mu_);
  return session_id_;
}

void HttpTransport::add_common_headers(std::vector<base::http::Header>& out) const {
  for (const auto& [name, value] : headers_) out.push_back({name, value});
  std::lock_guard lk(session_mu_);
  if (session_id_) out.push_back({"Mcp-Session-Id", *session_id_});
  if (protocol_version_) out.push_back({"MCP-Protocol-Version", *protocol_version_});
}

// A version that cannot stand in a header is dropped silently, and the one set before stays in
// force.
void HttpTransport::set_protocol_version(std::string version) {
  if (!is_plain_header_value(version)) return;
  std::lock_guard lk(session_mu_);
  protocol_version_ = std::move(version);
}

// The latest id wins. An answer without a usable id leaves the stored one as it is.
void HttpTransport::take_session_id(const base::http::Response& response) {
  auto v = response.header("Mcp-Session-Id");
  if (!v || !is_plain_header_value(*v)) return;
  std::lock_guard lk(session_mu_);
  session_id_ = std::string(*v);
}

// Sends one request, authorizing and sending it again when the server refuses it. With a limit of
// N authorization rounds it goes out at most N + 1 times: the refusal of the last attempt falls
// through to the HTTP error below. Other failures are not retried.
HvExpected<base::http::Response> HttpTransport::exchange(std::string method, std::vector<base::http::Header> headers,
                                                         std::string body) {
  for (int round = 0;; ++round) {
    base::http::Request req;
    req.method = method;
    req.url = url_;
    // Headers and body are copied, not moved, because a further round needs them again.
    req.headers = headers;
    add_common_headers(req.headers);
    if (options_.authorizer) {
      // Asked anew in each round, so that what refused() obtained is used by the next attempt. An
      // authorizer may have nothing to give, and the request then goes without the header.
      auto auth = options_.authorizer->authorization();
      if (!auth) return std::unexpected(auth.error());
      if (*auth && is_plain_header_value(**auth)) req.headers.push_back({"Authorization", **auth});
    }
    req.body = body;
    req.total_timeout = options_.request_timeout;
    auto resp = client_->send(std::move(req));
    if (!resp) {
      if (resp.error().is_timeout()) return hv_message("Request timed out");
      return hv_message("HTTP request failed: " + resp.error().to_string());
    }
    const int status = resp->status();
    std::string challenge;
    // A challenge with unusual bytes is treated as empty: a 401 still reaches the authorizer, but
    // a 403 can no longer count as a scope refusal.
    if (auto v = resp->header("WWW-Authenticate"); v && is_plain_header_value(*v)) challenge = std::string(*v);
    if (options_.authorizer && (status == 401 || is_scope_refusal(status, challenge)) && round < kMaxAuthorizationRounds) {
      base::log::debug(kTarget, "The MCP server refused the request ({}); authorizing", status);
      auto authorized = options_.authorizer->refused(status, challenge);
      // The authorizer's words say what failed (the sign-in, its renewal, the user's Cancel).
      if (!authorized) return std::unexpected(authorized.error());
      continue;
    }
    if (status < 200 || status > 299) return hv_message("HTTP error (" + status_text(status) + "): " + read_error_body(*resp));
    // Reached by 2xx answers alone, so an error answer cannot change the session.
    take_session_id(*resp);
    return std::move(*resp);
  }
}

HvExpected<base::http::Response> HttpTransport::post(std::string body) {
  // Both types are offered because send() can read either; the server chooses.
  return exchange("POST", {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}}, std::move(body));
}

// POSTs one message whose answer carries no response (a notification, or the reply to a request
// of the server's own).
HvExpected<void> HttpTransport::post_message(const std::string& body) {
  // Success means a 2xx status; the body of the answer is not read.
  auto resp = post(body);
  if (!resp) return std::unexpected(resp.error());
  return {};
}

// What a request's event streams have told so far: the last event id (the point to resume from)
// and the server's reconnection time.
struct HttpTransport::StreamState {
  // Empty while the server has numbered nothing, and read_event_stream() then does not resume.
  std::string last_event_id;
  std::optional<uint64_t> retry_ms;
  std::string ended;  // why the last stream ended without the response
};

// The outer optional separates two endings. A value is final, be it the response or an error;
// nullopt means the stream stopped without a response, with the reason in state.ended, and the
// caller may resume it.
std::optional<HvExpected<JsonRpcResponse>> HttpTransport::read_stream_once(base::http::Response& response,
                                                                           const JsonRpcRequest& request, StreamState& state) {
  base::sse::Reader reader;
  std::optional<HvExpected<JsonRpcResponse>> outcome;
  const base::sse::Reader::Sink sink = [&](const base::sse::Event& ev) -> bool {
    // The id and retry time are taken before the data is looked at, so an event without data still
    // moves the point to resume from.
    state.last_event_id = ev.id;
    if (ev.retry) state.retry_ms = ev.retry;
    if (trim(ev.data).empty()) return true;
    wire::Incoming in = wire::classify(ev.data);
    switch (in.kind) {
      case wire::Kind::Response:
        // The sink returns false to stop the reader once the outcome is set; true asks for the
        // next event.
        if (in.response.id == request.id) {
          outcome = std::move(in.response);
          return false;
        }
        base::log::debug(kTarget, "Skipped a response for another request on the event stream: id {}", in.response.id.to_json_text());
        return true;
      case wire::Kind::ServerRequest:
        // Answered at once: the server may hold the response back until it hears from us.
        base::log::debug(kTarget, "Refused the MCP server's own request {} (id {})", in.method, in.id_json);
        // This is a POST of its own, made while the stream is open; reading goes on after it
        // returns. Its failure is only logged, since the awaited response may still arrive.
        if (auto r = post_message(wire::method_not_found_reply(in.id_json, in.method)); !r)
          base::log::debug(kTarget, "Could not answer the MCP server's request: {}", r.error().to_string());
        return true;
      case wire::Kind::Notification:
        base::log::debug(kTarget, "Notification from the MCP server: {}", in.method);
        return true;
      case wire::Kind::Invalid:
        // Setting an outcome makes this final: a message that cannot be parsed fails the request
        // and is not grounds for resuming.
        outcome = hv_message("Failed to parse SSE data: " + in.error);
        return false;
    }
    return true;
  };
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) {
      // A timeout is final, unlike the broken connection below it.
      if (chunk.error().is_timeout()) return hv_message("Request timed out");
      // A broken connection can be resumed like a closed one when the server numbered its events.
      state.ended = "Failed to parse SSE stream: " + chunk.error().to_string();
      return std::nullopt;
    }
    // An empty chunk marks the end of the body. finish() lets the reader hand over what it still
    // holds, which may be the response, so the outcome is checked once more before the stream
    // counts as ended.
    if (!*chunk) {
      reader.finish(sink);
      if (outcome) return outcome;
      state.ended = "SSE stream ended before JSON-RPC response";
      return std::nullopt;
    }
    auto fed = reader.feed(**chunk, sink);
    if (!fed) return hv_message("Failed to parse SSE stream: " + fed.error().message);
    if (outcome) return outcome;
    // The limit applies to what the reader still buffers after a chunk, not to the stream's total,
    // so a long stream of small events passes.
    if (reader.buffered_bytes() > options_.max_message_bytes) return std::unexpected(too_large(options_.max_message_bytes));
  }
}

// A stream that ends before the response is not the end of the request when the server numbered
// its events: the client waits the stream's "retry" time and asks for the rest with GET and
// Last-Event-ID, a bounded number of times.
HvExpected<JsonRpcResponse> HttpTransport::read_event_stream(base::http::Response& response, const JsonRpcRequest& request) {
  // Kept outside the loop so that the event id and retry time outlive the stream that brought
  // them.
  StreamState state;
  std::optional<base::http::Response> resumed;
  // Points at the caller's response first and at `resumed`, which owns the later ones, after that.
  base::http::Response* current = &response;
  for (int resumption = 0;; ++resumption) {
    if (auto outcome = read_stream_once(*current, request, state)) return std::move(*outcome);
    // With a limit of N resumptions, at most N GETs follow the first stream; then the reason the
    // last one ended becomes the error.
    if (state.last_event_id.empty() || resumption >= kMaxStreamResumptions) return hv_message(state.ended);
    // The server's wait is capped at a minute: a retry of 5000 waits 5 s, one of 120000 waits 60
    // s.
    const auto wait = state.retry_ms ? std::chrono::milliseconds(std::min<uint64_t>(*state.retry_ms, 60'000)) : kDefaultStreamRetry;
    base::log::debug(kTarget, "The event stream ended before the response; resuming after event {} in {} ms", state.last_event_id,
                     wait.count());
    // Blocks the calling thread for the whole wait.
    std::this_thread::sleep_for(wait);
    std::vector<base::http::Header> headers{{"Accept", "text/event-stream"}};
    if (is_plain_header_value(state.last_event_id)) headers.push_back({"Last-Event-ID", state.last_event_id});
    // Going through exchange() gives the GET the same session, version and authorization handling
    // as a POST.
    auto next = exchange("GET", std::move(headers), {});
    if (!next) return hv_message("Could not resume the event stream: " + next.error().to_string());
    std::string content_type;
    if (auto ct = next->header("Content-Type"); ct && is_plain_header_value(*ct)) content_type = base::ascii_lower(std::string(*ct));
    // Searched for as a part of the value, since parameters may follow, as in "text/event-stream;
    // charset=utf-8".
    if (content_type.find("text/event-stream") == std::string::npos)
      return hv_message("Could not resume the event stream: the server answered " + content_type);
    resumed.reset();
    resumed.emplace(std::move(*next));
    current = &*resumed;
  }
}

// The whole body, at most the message cap.
HvExpected<std::string> HttpTransport::read_capped(base::http::Response& response) const {
  std::string text;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) {
      if (chunk.error().is_timeout()) return hv_message("Request timed out");
      return hv_message("Failed to parse response: " + chunk.error().to_string());
    }
    if (!*chunk) return text;
    // Checked before appending, so text never exceeds the limit. With a limit of 100 and 90 held,
    // a chunk of 10 is taken and one of 11 fails.
    if (text.size() + (*chunk)->size() > options_.max_message_bytes) return std::unexpected(too_large(options_.max_message_bytes));
    text += **chunk;
  }
}

// Sends a request and returns the response with its id. The content type of the answer decides how
// it is read, and a missing or unusable one ends as unsupported.
HvExpected<JsonRpcResponse> HttpTransport::send(JsonRpcRequest request) {
  auto body = wire::serialize(request);
  if (!body) return hv_message("Failed to serialize request: " + body.error());

  auto resp = post(std::move(*body));
  if (!resp) return std::unexpected(resp.error());

  std::string content_type;
  if (auto ct = resp->header("Content-Type"); ct && is_plain_header_value(*ct)) content_type = base::ascii_lower(std::string(*ct));

  if (content_type.find("application/json") != std::string::npos) {
    auto text = read_capped(*resp);
    if (!text) return std::unexpected(text.error());
    wire::Incoming in = wire::classify(*text);
    switch (in.kind) {
      case wire::Kind::Response:
        // A JSON body holds a single message, so a wrong id is an error here, while an event
        // stream skips it and reads on.
        if (!(in.response.id == request.id))
          return hv_message("Failed to parse response: response id " + in.response.id.to_json_text() +
                            " does not match request id " + request.id.to_json_text());
        return std::move(in.response);
      case wire::Kind::ServerRequest:
      case wire::Kind::Notification:
        return hv_message("Failed to parse response: the server sent the message `" + in.method + "` instead of a response");
      case wire::Kind::Invalid:
        return hv_message("Failed to parse response: " + in.error);
    }
  }
  if (content_type.find("text/event-stream") != std::string::npos) return read_event_stream(*resp, request);
  return hv_message("Unsupported response content-type: " + content_type);
}

HvExpected<void> HttpTransport::send_notification(JsonRpcNotification notification) {
  auto body = wire::serialize(notification);
  if (!body) return hv_message("Failed to serialize notification: " + body.error());
  return post_message(*body);
}

// Ends the server's session, if there is one; without an id nothing is sent and the call succeeds.
HvExpected<void> HttpTransport::close() {
  std::optional<std::string> id;
  {
    std::lock_guard lk(session_mu_);
    // Taking the id out under the lock means that of two closes just one sends the DELETE, and the
    // lock is free again before the network is used. The id stays gone even if the DELETE fails,
    // so a second close does not try again.
    id.swap(session_id_);
  }
  if (!id) return {};
  base::http::Request req;
  req.method = "DELETE";
  req.url = url_;
  // The id is added by hand, as add_common_headers() would no longer find it in session_id_.
  req.headers = {{"Mcp-Session-Id", *id}};
  for (const auto& [name, value] : headers_) req.headers.push_back({name, value});
  if (options_.authorizer) {
    // The request goes straight to the client, not through exchange(), so a 401 here starts no
    // authorization and is reported as a refusal.
    if (auto auth = options_.authorizer->held_authorization(); auth && is_plain_header_value(*auth))
      req.headers.push_back({"Authorization", *auth});
  }
  // The shorter limit wins, so that a long request timeout does not hold up a disconnect.
  const auto limit = std::min(options_.request_timeout, kCloseTimeout);
  req.total_timeout = limit;
  auto resp = client_->send(std::move(req));
  // What happened, once: the words follow "Disconnected, but " where a disconnect says them.
  if (!resp) {
    // Whole seconds are told as seconds: 2000 ms reads "2 s", 1500 ms reads "1500 ms".
    if (resp.error().is_timeout())
      return hv_message(limit.count() % 1000 == 0 ? fmt::format("the server did not answer its close within {} s", limit.count() / 1000)
                                                 : fmt::format("the server did not answer its close within {} ms", limit.count()));
    return hv_message("its close did not reach the server: " + resp.error().to_string());
  }
  const int status = resp->status();
  // 405 counts as success: in MCP a server may answer so when it does not let clients end
  // sessions.
  if (status == 405 || (status >= 200 && status <= 299)) return {};
  return hv_message("the server refused its close (" + status_text(status) + "): " + read_error_body(*resp));
}

}  // namespace kivo::mcp_client
