#pragma once
// The socket layer of the application's engine package: one class per nng socket kind the engine
// offers (push for batch requests, sub for responses and events, req for management), the error
// they share, and where the engine's socket files live.
//
// Each socket holds its own mutex over send, receive, request and close; dial and subscribe are
// made by the owner before other threads use the socket.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace app::ambrel {

inline constexpr std::string_view kVersion = "0.1.0";

struct SocketError {
  enum class Kind : uint8_t { openFailed, dialFailed, sendFailed, receiveFailed, subscribeFailed, timeout, messageAllocFailed, unsafeRoot };
  Kind kind = Kind::openFailed;
  uint32_t code = 0;
  std::string url;     // dialFailed
  std::string reason;  // unsafeRoot: why the socket folder was refused
  std::string description() const;
  bool operator==(const SocketError&) const = default;
};

template <class T>
using SocketResult = std::expected<T, SocketError>;

// nng's text for `code`, or "Unknown error (<code>)".
std::string nngError(uint32_t code);

// The one-time library set-up. nng 1.5 needs none, so it only marks the process as set up.
bool nngInitialized();

namespace detail {
struct SocketCore;
}

class PushSocket {
 public:
  static SocketResult<std::shared_ptr<PushSocket>> open();
  ~PushSocket();
  SocketResult<void> dial(const std::string& url, int attempts, double delay_seconds);
  SocketResult<void> send(std::string_view data);
  // How long a send may wait for the engine to take the message (none by default).
  void setSendTimeout(double seconds);
  void close();

 private:
  PushSocket() = default;
  friend class IPCClient;
  std::shared_ptr<detail::SocketCore> core_;
};

class SubSocket {
 public:
  static SocketResult<std::shared_ptr<SubSocket>> open();
  ~SubSocket();
  SocketResult<void> dial(const std::string& url, int attempts, double delay_seconds);
  SocketResult<void> subscribe(std::string_view topic);
  SocketResult<void> unsubscribe(std::string_view topic);
  // Waits within whatever receive time-out the socket has (none until a timed receive set one).
  SocketResult<std::string> receive();
  // Sets the receive time-out (it stays set) and waits at most that long: `timeout` on expiry.
  SocketResult<std::string> receive(double timeout_seconds);
  void close();

 private:
  SubSocket() = default;
  friend class IPCClient;
  std::shared_ptr<detail::SocketCore> core_;
};

class ReqSocket {
 public:
  static SocketResult<std::shared_ptr<ReqSocket>> open();
  ~ReqSocket();
  SocketResult<void> dial(const std::string& url, int attempts, double delay_seconds);
  // Sends and waits for the reply, both within `timeout_seconds`.
  SocketResult<std::string> request(std::string_view data, double timeout_seconds);
  void close();

 private:
  ReqSocket() = default;
  friend class IPCClient;
  std::shared_ptr<detail::SocketCore> core_;
};

// Where the engine's socket files live. `ipcRoot` is $AMBREL_IPC_ROOT (made absolute and
// normalised, nothing created), else com.vantorel.qeb/ipc in the home's Library/Caches when that
// exists, else in ~/.cache; that default folder is created private (0700) and checked (owned by
// this user, no link, no access for others) on every access.
struct IPCEndpoints {
  static base::Result<std::filesystem::path> ipcRoot();
  static base::Result<std::string> requestURL();
  static base::Result<std::string> responseURL();
  static base::Result<std::string> managementURL();
  static constexpr std::string_view responseTopicPrefix = "resp:";
  static constexpr std::string_view eventTopicPrefix = "__QEB_EVENT__:";
};

}  // namespace app::ambrel
