#pragma once
// A WebSocket client over a shared I/O thread, with blocking calls that each take a time limit.
// Only ws_client.cpp sees Beast and Asio. A client serves two phases: first the caller's thread
// reads frames one by one (the handshakes), then `start_reading` hands the read side to a loop on
// the I/O thread while sends go on from any thread (one at a time: the caller serialises them).
// Pings are answered with pongs by the client itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kivo::harness_manager::ws {

struct CloseInfo {
  uint16_t code = 0;
  std::string reason;
};

struct Frame {
  enum class Kind { Text, Binary, Close, End, Error };
  Kind kind = Kind::End;
  std::string data;                // the payload of Text and Binary, the error text of Error
  std::optional<CloseInfo> close;  // Close: the peer's code and reason, none without a payload
};

// "Some(CloseFrame { code: 1000, reason: \"bye\" })" or "None".
std::string render_close(const std::optional<CloseInfo>& close);

// Asked about a connected socket before the upgrade sends a byte: a text refuses the peer.
using PeerCheck = std::function<std::optional<std::string>(int fd)>;

// A socket over TLS (wss://): the peer's certificate must chain to a certificate the system trusts
// (OpenSSL's default store, SSL_CERT_FILE and SSL_CERT_DIR honoured) or to one of `trusted_files`
// (PEM files, every certificate in them trusted, a server's own self-signed one included), and
// name the host connected to (its address, for a host given as one). Verification is never off.
struct TlsOptions {
  std::vector<std::string> trusted_files;
};

// What the upgrade request carries besides the defaults: its target and extra header fields; the
// check of the peer (see Client::connect); and TLS, when the socket speaks it.
struct ConnectOptions {
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  PeerCheck check_peer;
  std::optional<TlsOptions> tls;
};

// The HTTP answer of a peer that declined the upgrade: its status and body.
struct Declined {
  int status = 0;
  std::string body;
};

class Client {
 public:
  using Millis = std::chrono::milliseconds;
  // Resolves `host`, connects to the first address that answers and performs the upgrade, all
  // within `timeout`; a stop requested on `stop` ends the connect and the upgrade at once. The
  // error is the client's own text. `refused`, when given, tells whether every address refused the
  // TCP connection (nothing listens there), as against a peer that answered and then failed.
  // `check_peer`, when given, is asked about the connected socket before the upgrade sends a
  // byte; a text it returns ends the connect with that text as the error. Over TLS the handshake
  // follows the check, and a peer that fails verification ends the connect with
  // "TLS handshake failed: <why>".
  using PeerCheck = ws::PeerCheck;
  static std::expected<std::shared_ptr<Client>, std::string> connect(const std::string& host, const std::string& port,
                                                                     Millis timeout, std::stop_token stop = {},
                                                                     bool* refused = nullptr, const PeerCheck& check_peer = {});
  // The same with the request's target, header fields and peer check; `declined`, when given,
  // receives the peer's answer when it declined the upgrade with an HTTP status.
  static std::expected<std::shared_ptr<Client>, std::string> connect(const std::string& host, const std::string& port,
                                                                     const ConnectOptions& options, Millis timeout,
                                                                     std::stop_token stop = {}, bool* refused = nullptr,
                                                                     std::optional<Declined>* declined = nullptr);
  ~Client();

  // The subprotocol the peer chose in its upgrade answer; empty when it chose none.
  std::string subprotocol() const;

  // Handshake phase only: the next text, binary or final frame, waiting at most `timeout` (a time
  // out is an Error frame "timed out" and closes the socket).
  Frame read(Millis timeout);
  std::expected<void, std::string> send_text(const std::string& text, Millis timeout);

  // Reads on the I/O thread from now on: `on_frame` gets every data frame, then the final one
  // (Close, End or Error) and is not called again. Not called at all after `abort_reading`.
  void start_reading(std::function<void(Frame&&)> on_frame);
  // Stops the read loop without a final call; the socket stays open for `close`.
  void abort_reading();
  // Sends a close frame without code or reason (waiting at most `timeout`), then closes the socket.
  // Failures are ignored.
  void close(Millis timeout);
  // Closes the socket without a close frame: a blocking call in progress ends with an error. Any
  // thread.
  void cancel();

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo::harness_manager::ws
