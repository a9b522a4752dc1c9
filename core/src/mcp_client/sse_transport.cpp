// The HTTP+SSE transport of the 2024-11-05 protocol: a GET event stream that names a message
// endpoint first and then carries the server's messages; our messages are POSTed to the endpoint.
#include <condition_variable>
#include <fmt/core.h>
#include <map>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/sse.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "core/mcp_client/transport.hpp"
#include "wire.hpp"

namespace kivo::mcp_client {

namespace {
constexpr std::string_view kSseTarget = "mcp_client::sse";

// Accepts tabs and printable ASCII. Line breaks are refused, as they could start a header of their
// own, and so are bytes above 0x7E; the unsigned type keeps those from comparing as negative.
bool sse_plain_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}
}  // namespace

// Turns the endpoint the server named into a full URL on the stream's own origin, or nothing. With
// a stream path of "/mcp/sse", "messages?id=7" becomes "/mcp/messages?id=7", while "/messages"
// replaces the whole path.
std::optional<std::string> resolve_sse_endpoint(std::string_view stream_url, std::string_view endpoint) {
  auto base_url = base::parse_url(stream_url);
  if (!base_url) return std::nullopt;
  const std::string origin = base_url->scheme + "://" + base_url->authority;
  std::string endpoint_text(endpoint);
  while (!endpoint_text.empty() && (endpoint_text.back() == '\n' || endpoint_text.back() == '\r' || endpoint_text.back() == ' '))
    endpoint_text.pop_back();
  if (endpoint_text.empty() || !sse_plain_header_value(endpoint_text)) return std::nullopt;
  if (base::split_url(endpoint_text)) {
    auto u = base::parse_url(endpoint_text);
    // The POSTs carry the configured headers and the authorization, so an absolute URL must have
    // the stream's scheme, host and port. Comparing effective ports lets a default port be written
    // out or left off.
    if (!u || u->scheme != base_url->scheme || u->host != base_url->host || u->effective_port() != base_url->effective_port())
      return std::nullopt;
    return endpoint_text;
  }
  // A leading "//" names a host, not a path, so it has to be refused before the single-slash case
  // accepts it.
  if (endpoint_text.starts_with("//")) return std::nullopt;
  if (endpoint_text.starts_with("/")) return origin + endpoint_text;
  // Keeps the path through its last slash: for "/mcp/sse" the slash is at 4, so five characters,
  // "/mcp/", remain. Without a slash, npos + 1 wraps to 0 and leaves the empty string handled
  // next.
  std::string dir = base_url->path.substr(0, base_url->path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return origin + dir + endpoint_text;
}

// State owned jointly by the transport and its reader thread. The URL, headers and options are set
// before the thread starts and are then only read; the mutex guards the endpoint, the end state
// and the pending map.
struct LegacySseTransport::Shared {
  std::string url;
  std::map<std::string, std::string> headers;
  HttpTransportOptions options;
  base::http::Client client;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> endpoint;
  // Once true it stays true, and end_reason is what later requests report.
  bool ended = false;
  std::string end_reason;
  // Requests waiting for their response, by id text.
  std::map<std::string, std::optional<JsonRpcResponse>> pending;
  std::stop_source stop;

  // A failure of the authorization is the request's answer: it is not sent.
  HvExpected<std::vector<base::http::Header>> common_headers() const {
    std::vector<base::http::Header> out;
    for (const auto& [k, v] : headers) out.push_back({k, v});
    if (options.authorizer) {
      // Asked anew for each request, so a renewed authorization is picked up. An empty result
      // sends no Authorization header.
      auto a = options.authorizer->authorization();
      if (!a) return std::unexpected(a.error());
      if (*a && sse_plain_header_value(**a)) out.push_back({"Authorization", **a});
    }
    return out;
  }

  void end(std::string why) {
    std::lock_guard lk(mu);
    // The first reason is kept: when the reader finishes after a refused endpoint, its general
    // message does not replace the specific one.
    if (!ended) {
      ended = true;
      end_reason = std::move(why);
    }
    cv.notify_all();
  }
};

// Success means only that the server accepted the message with a 2xx status; the answer to a
// request comes over the event stream.
HvExpected<void> LegacySseTransport::post(const std::string& body) {
  std::string endpoint;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->endpoint) return hv_message("The MCP server named no message endpoint");
    // Copied so the lock is not held during the POST, while the reader needs it to store
    // responses.
    endpoint = *s_->endpoint;
  }
  base::http::Request req;
  req.method = "POST";
  req.url = endpoint;
  auto headers = s_->common_headers();
  if (!headers) return std::unexpected(headers.error());
  req.headers = std::move(*headers);
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = body;
  req.total_timeout = s_->options.request_timeout;
  auto resp = s_->client.send(std::move(req));
  if (!resp) {
    if (resp.error().is_timeout()) return hv_message("Request timed out");
    return hv_message("HTTP request failed: " + resp.error().to_string());
  }
  const int status = resp->status();
  if (status < 200 || status > 299) {
    std::string text;
    (void)resp->read_body([&](std::string_view piece) {
      // Cuts each piece to the space left, so text never exceeds the limit and the subtraction
      // cannot wrap. The cut may split a character, which is why the text goes through utf8_lossy.
      text.append(piece.substr(0, kMaxErrorBodyBytes - text.size()));
      return text.size() < kMaxErrorBodyBytes;
    });
    return hv_message(fmt::format("HTTP error ({}): {}", status, base::utf8_lossy(text)));
  }
  (void)resp->read_body([](std::string_view) { return true; });
  return {};
}

HvExpected<std::unique_ptr<LegacySseTransport>> LegacySseTransport::open(std::string url, std::map<std::string, std::string> headers,
                                                                         HttpTransportOptions options) {
  auto s = std::make_shared<Shared>();
  s->url = std::move(url);
  s->headers = std::move(headers);
  s->options = options;

  std::optional<base::http::Response> stream;
  // Repeats only after a 401 that the authorizer handled; the next round asks it for new headers.
  // Each other path returns or breaks.
  for (int round = 0;; ++round) {
    base::http::Request req;
    req.method = "GET";
    req.url = s->url;
    auto headers = s->common_headers();
    if (!headers) return std::unexpected(headers.error());
    req.headers = std::move(*headers);
    req.headers.push_back({"Accept", "text/event-stream"});
    // Bounds the wait for the response head only; a total timeout, as post uses, would cut off the
    // long-lived stream.
    req.head_timeout = options.request_timeout;
    auto resp = s->client.send(std::move(req), s->stop.get_token());
    if (!resp) {
      if (resp.error().is_timeout()) return hv_message("Request timed out");
      return hv_message("HTTP request failed: " + resp.error().to_string());
    }
    const int status = resp->status();
    if (status == 401 && options.authorizer && round < kMaxAuthorizationRounds) {
      std::string challenge;
      if (auto v = resp->header("WWW-Authenticate"); v && sse_plain_header_value(*v)) challenge = std::string(*v);
      if (auto r = options.authorizer->refused(status, challenge); !r) return std::unexpected(r.error());
      continue;
    }
    // A 401 also ends here when there is no authorizer or its rounds are used up.
    if (status != 200) return hv_message(fmt::format("HTTP error ({}): the server did not open an event stream", status));
    std::string content_type;
    if (auto ct = resp->header("Content-Type"); ct && sse_plain_header_value(*ct)) content_type = base::ascii_lower(std::string(*ct));
    // A substring test, so parameters such as "; charset=utf-8" are accepted.
    if (content_type.find("text/event-stream") == std::string::npos)
      return hv_message("Unsupported response content-type: " + content_type);
    stream.emplace(std::move(*resp));
    break;
  }

  std::unique_ptr<LegacySseTransport> t(new LegacySseTransport());
  t->s_ = s;
  // The reader uses this raw pointer to answer server requests. It stays valid because the
  // destructor closes the transport, which joins the thread first.
  LegacySseTransport* self = t.get();
  t->reader_ = std::thread([s, self, stream = std::move(*stream)]() mutable {
    base::sse::Reader reader;
    // Handles one parsed event; returning false ends the reading.
    const base::sse::Reader::Sink sink = [&](const base::sse::Event& ev) -> bool {
      if (ev.event == "endpoint") {
        auto resolved = resolve_sse_endpoint(s->url, ev.data);
        std::lock_guard lk(s->mu);
        if (!resolved) {
          base::log::warn(kSseTarget, "The MCP server named a message endpoint off its own origin; refused: {}", ev.data);
          s->ended = true;
          s->end_reason = "The MCP server's message endpoint is not on its own address";
        } else {
          s->endpoint = std::move(*resolved);
        }
        s->cv.notify_all();
        // Still under the lock; also stops the reader if close ended the transport in the
        // meantime.
        return !s->ended;
      }
      // An event without a name counts as "message", the default in SSE.
      if (ev.event != "message" && !ev.event.empty()) return true;
      // A complete event over the limit is skipped and the stream goes on; the check after feed
      // ends the stream when unfinished data grows past the same limit.
      if (ev.data.size() > s->options.max_message_bytes) return true;
      wire::Incoming in = wire::classify(ev.data);
      switch (in.kind) {
        case wire::Kind::Response: {
          std::lock_guard lk(s->mu);
          auto it = s->pending.find(in.response.id.to_json_text());
          // An id nobody waits for, such as one that timed out, is dropped, and a second response
          // to the same id does not replace the first.
          if (it != s->pending.end() && !it->second) {
            it->second = std::move(in.response);
            s->cv.notify_all();
          }
          return true;
        }
        case wire::Kind::ServerRequest:
          base::log::debug(kSseTarget, "Refused the MCP server's own request {} (id {})", in.method, in.id_json);
          // Runs on the reader thread without the mutex, which post takes itself. No further
          // events are read until this POST returns, and its failure is only logged.
          if (auto r = self->post(wire::method_not_found_reply(in.id_json, in.method)); !r)
            base::log::debug(kSseTarget, "Could not answer the MCP server's request: {}", r.error().to_string());
          return true;
        case wire::Kind::Notification:
          base::log::debug(kSseTarget, "Notification from the MCP server: {}", in.method);
          return true;
        case wire::Kind::Invalid:
          base::log::debug(kSseTarget, "Skipped an event that is not a message: {}", in.error);
          return true;
      }
      return true;
    };
    std::string why = "The MCP server closed its event stream";
    for (;;) {
      auto chunk = stream.next_chunk(s->stop.get_token());
      if (!chunk) {
        why = "The MCP server's event stream broke: " + chunk.error().to_string();
        break;
      }
      // No chunk and no error is the normal end of the stream, so the default reason stands.
      if (!*chunk) break;
      auto fed = reader.feed(**chunk, sink);
      if (!fed) {
        why = "Failed to parse SSE stream: " + fed.error().message;
        break;
      }
      // The sink asked to stop, and ended is already set, so the reason recorded then is the one
      // that remains.
      if (!*fed) break;
      if (reader.buffered_bytes() > s->options.max_message_bytes) {
        why = fmt::format("MCP server message exceeds the limit of {} bytes", s->options.max_message_bytes);
        break;
      }
    }
    // Wakes open if it still waits for an endpoint, and each send that waits for a response.
    s->end(std::move(why));
  });

  std::unique_lock lk(s->mu);
  if (!s->cv.wait_for(lk, options.request_timeout, [&] { return s->endpoint.has_value() || s->ended; })) {
    // Returning destroys t, whose close takes this mutex and joins the reader, which may need it
    // too.
    lk.unlock();
    return hv_message("The MCP server's event stream named no message endpoint in time");
  }
  // An endpoint that arrived counts even if the stream has ended since; send then returns the end
  // reason.
  if (!s->endpoint) {
    const std::string why = s->end_reason;
    lk.unlock();
    return hv_message(why);
  }
  return t;
}

LegacySseTransport::~LegacySseTransport() { (void)close(); }

std::string LegacySseTransport::endpoint() const {
  std::lock_guard lk(s_->mu);
  return s_->endpoint.value_or("");
}

bool LegacySseTransport::is_connected() const {
  std::lock_guard lk(s_->mu);
  return !s_->ended;
}

HvExpected<void> LegacySseTransport::close() {
  if (!s_) return {};
  // The stop request must precede the join, as it releases a reader waiting for the next chunk;
  // end then wakes the waiting senders.
  s_->stop.request_stop();
  s_->end("closed");
  // The reader cannot join itself. After a join the thread is no longer joinable, so a later close
  // skips this.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  return {};
}

HvExpected<JsonRpcResponse> LegacySseTransport::send(JsonRpcRequest request) {
  auto body = wire::serialize(request);
  if (!body) return hv_message("Failed to serialize request: " + body.error());
  const std::string key = request.id.to_json_text();
  {
    std::lock_guard lk(s_->mu);
    if (s_->ended) return hv_message(s_->end_reason);
    // Registered before the POST, because the response may arrive on the stream before the POST
    // returns.
    s_->pending[key] = std::nullopt;
  }
  auto forget = [&] {
    std::lock_guard lk(s_->mu);
    s_->pending.erase(key);
  };
  if (auto sent = post(*body); !sent) {
    forget();
    return std::unexpected(sent.error());
  }
  std::unique_lock lk(s_->mu);
  // This wait starts after the POST, which has a timeout of its own: with 30 seconds configured, a
  // send can take nearly 60. All senders share the condition variable, so each checks its own key.
  const bool arrived = s_->cv.wait_for(lk, s_->options.request_timeout, [&] { return s_->pending[key].has_value() || s_->ended; });
  auto it = s_->pending.find(key);
  std::optional<JsonRpcResponse> response = std::move(it->second);
  s_->pending.erase(it);
  // A response that arrived wins even if the stream ended at the same moment.
  if (response) return std::move(*response);
  if (!arrived) return hv_message("Request timed out");
  return hv_message(s_->end_reason);
}

HvExpected<void> LegacySseTransport::send_notification(JsonRpcNotification notification) {
  auto body = wire::serialize(notification);
  if (!body) return hv_message("Failed to serialize notification: " + body.error());
  // Nothing is registered in pending, since a notification gets no response; only the POST's
  // result is returned.
  return post(*body);
}

}  // namespace kivo::mcp_client
