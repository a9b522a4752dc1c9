#pragma once
// How the MCP client reaches a server: the transport interface, and its two forms, streamable HTTP
// (every message one POST, answered with one JSON body or an event stream) and stdio (a child
// process speaking one JSON message per line on its standard streams).
//
// Every transport is safe to use from several threads at once, matches each reply to its request
// by id, answers requests of the server's own with a JSON-RPC "method not found" error, and bounds
// every request by a time limit. Failures are plain-message HvErrors.
#include <chrono>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/mcp_client/protocol.hpp"

namespace base::http {
class Client;
class Response;
struct Header;
}

namespace kivo::mcp_client {

// The default time limit of one request (sending it and receiving its reply).
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

class Transport {
 public:
  virtual ~Transport() = default;
  // Delivers the request and returns the response that carries its id.
  virtual HvExpected<JsonRpcResponse> send(JsonRpcRequest request) = 0;
  virtual HvExpected<void> send_notification(JsonRpcNotification notification) = 0;
  virtual bool is_connected() const = 0;
  // Ends the session. Destroying a transport closes it as well.
  virtual HvExpected<void> close() = 0;
  // The protocol version the handshake settled on, for transports that name it in every message.
  virtual void set_protocol_version(std::string /*version*/) {}
};

// Gives an HTTP transport its Authorization header, and is asked to do better when the server
// refuses it (401, or 403 with "insufficient_scope"): sign in, refresh, or ask for more scopes.
class HttpAuthorizer {
 public:
  virtual ~HttpAuthorizer() = default;
  // The header value for the next request ("Bearer ..."); none before any sign-in. A failure is the
  // request's answer, and the request is not sent (its sign-in's renewal was cancelled: the
  // token it holds has run out).
  virtual HvExpected<std::optional<std::string>> authorization() = 0;
  // The server refused the request with `status` and this WWW-Authenticate value (empty when it
  // sent none). Succeeds when a new authorization is ready to be tried.
  virtual HvExpected<void> refused(int status, std::string_view www_authenticate) = 0;
  // The connect it signs in for has succeeded: later refusals come from calls that must not wait
  // for the user.
  virtual void connected() {}
  // The header value of the token held now, as it is: never renewed, nothing asked of anyone. The
  // session's close goes with it, so that closing or quitting never waits on an authorization
  // server nor changes the kept sign-in. None: the close goes without one.
  virtual std::optional<std::string> held_authorization() { return std::nullopt; }
};

// Authorization rounds one request may go through before its refusal is the answer.
inline constexpr int kMaxAuthorizationRounds = 3;
// Times a request's event stream is resumed (GET with Last-Event-ID) after the server closed it.
inline constexpr int kMaxStreamResumptions = 5;
// The wait before a resumption when the stream named none ("retry:").
inline constexpr std::chrono::milliseconds kDefaultStreamRetry{1000};
// The session's close (its DELETE) ends within this, whatever the request limit: a quit closes
// every session, and a server that does not answer must not hold it up.
inline constexpr std::chrono::milliseconds kCloseTimeout{3000};
// At most this much of an error answer's body is read and shown; the rest is dropped unread.
inline constexpr size_t kMaxErrorBodyBytes = 8192;

// The default cap of one message from the server (a JSON body, or one event of an event stream).
inline constexpr size_t kDefaultMaxMessageBytes = 16u << 20;

struct HttpTransportOptions {
  // Bounds the whole exchange: the answer must have arrived in full within it.
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
  // A larger message fails the request ("MCP server message exceeds the limit of {} bytes"); what
  // was read of it is dropped and the connection closed.
  size_t max_message_bytes = kDefaultMaxMessageBytes;
  // Signs requests in; none: requests go as they are and a 401 is the answer.
  std::shared_ptr<HttpAuthorizer> authorizer = {};
};

class HttpTransport final : public Transport {
 public:
  HttpTransport(std::string url, std::map<std::string, std::string> headers, HttpTransportOptions options = {});
  // A transport whose every request carries "Authorization: Bearer <token>".
  static std::unique_ptr<HttpTransport> with_auth(std::string url, const std::string& token, HttpTransportOptions options = {});
  ~HttpTransport() override;

  HvExpected<JsonRpcResponse> send(JsonRpcRequest request) override;
  HvExpected<void> send_notification(JsonRpcNotification notification) override;
  // Always true: every exchange stands alone.
  bool is_connected() const override { return true; }
  // Sends DELETE with the session id when the server gave one, within kCloseTimeout, with the
  // token the authorizer holds (never renewed); the id is dropped whatever happens.
  HvExpected<void> close() override;
  void set_protocol_version(std::string version) override;

  std::optional<std::string> session_id() const;

 private:
  struct StreamState;
  void add_common_headers(std::vector<base::http::Header>& out) const;
  void take_session_id(const base::http::Response& response);
  // Sends a request with the common headers (and the authorizer's), going through the
  // authorizer's rounds on a refusal; a transport failure or a non-2xx status is the error.
  HvExpected<base::http::Response> exchange(std::string method, std::vector<base::http::Header> headers, std::string body);
  // POSTs a JSON-RPC message.
  HvExpected<base::http::Response> post(std::string body);
  HvExpected<void> post_message(const std::string& body);
  HvExpected<JsonRpcResponse> read_event_stream(base::http::Response& response, const JsonRpcRequest& request);
  // Reads one event stream until the request's response; none when the stream ended first.
  std::optional<HvExpected<JsonRpcResponse>> read_stream_once(base::http::Response& response, const JsonRpcRequest& request,
                                                              StreamState& state);
  HvExpected<std::string> read_capped(base::http::Response& response) const;

  std::string url_;
  std::map<std::string, std::string> headers_;
  HttpTransportOptions options_;
  std::unique_ptr<base::http::Client> client_;
  mutable std::mutex session_mu_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
};

// The HTTP+SSE transport of the 2024-11-05 protocol, which servers of that protocol and the `sse`
// remotes of the public registry speak: one long GET event stream from the server, whose first
// event ("endpoint") names where to POST; every message of ours is one POST there (answered
// 202), every message of the server's an event on the stream. Responses are matched to their
// requests by id; the server's own requests are refused as "method not found".
class LegacySseTransport final : public Transport {
 public:
  // Opens the stream and waits, within the request time limit, for its endpoint. The endpoint
  // must be on the stream's own origin.
  static HvExpected<std::unique_ptr<LegacySseTransport>> open(std::string url, std::map<std::string, std::string> headers,
                                                              HttpTransportOptions options = {});
  ~LegacySseTransport() override;

  HvExpected<JsonRpcResponse> send(JsonRpcRequest request) override;
  HvExpected<void> send_notification(JsonRpcNotification notification) override;
  // True until the stream ends or `close`.
  bool is_connected() const override;
  // Ends the stream. Never fails.
  HvExpected<void> close() override;

  // Where messages are POSTed, as the server named it (resolved against the stream's address).
  std::string endpoint() const;

  struct Shared;

 private:
  LegacySseTransport() = default;
  HvExpected<void> post(const std::string& body);

  std::shared_ptr<Shared> s_;
  std::thread reader_;
};

// The address an "endpoint" event names, resolved against the stream's: an absolute address, an
// absolute path or a relative one. None when it is on another origin (scheme, host and port).
std::optional<std::string> resolve_sse_endpoint(std::string_view stream_url, std::string_view endpoint);

struct StdioTransportOptions {
  std::chrono::milliseconds request_timeout = kDefaultRequestTimeout;
};

class StdioTransport final : public Transport {
 public:
  // Starts `command` (looked up in PATH when it has no slash) with `args`, in a process group of its
  // own, with a minimal environment: PATH, HOME and LANG from the core's environment, then `env` on
  // top. Fails with "Failed to spawn MCP server: {}" when it cannot be started.
  static HvExpected<std::unique_ptr<StdioTransport>> start(const std::string& command, const std::vector<std::string>& args,
                                                           const std::map<std::string, std::string>& env,
                                                           StdioTransportOptions options = {});
  // Closes: the child's process group is killed and the child reaped.
  ~StdioTransport() override;

  HvExpected<JsonRpcResponse> send(JsonRpcRequest request) override;
  HvExpected<void> send_notification(JsonRpcNotification notification) override;
  // True until `close`, or until the server has closed its output.
  bool is_connected() const override;
  // Closes the child's input, kills its process group, reaps it and stops the reader. Never fails;
  // a second call does nothing.
  HvExpected<void> close() override;

  // The child's process id (it stays the same after the child has ended).
  pid_t pid() const { return pid_; }

  struct Shared;

 private:
  StdioTransport() = default;

  std::shared_ptr<Shared> s_;
  std::thread reader_;
  std::mutex close_mu_;
  pid_t pid_ = -1;
};

}  // namespace kivo::mcp_client
