#pragma once
// The package's connection to a running engine: dials its three sockets, pushes batch requests,
// exchanges management commands, and runs one listener thread that hands each delta of this
// client's response channel to the stream of the request it answers.
//
// A stream never leaves its consumer waiting forever: it ends at the request's final delta, at
// disconnect, or with `IPCError::idleTimeout` when no delta came within the idle limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ambrel/serialization.hpp"
#include "app/ambrel/socket.hpp"
#include "base/channel.hpp"

namespace app::ambrel {

struct IPCError {
  enum class Kind : uint8_t { notConnected, invalidResponse, alreadyConnected, idleTimeout };
  Kind kind = Kind::notConnected;
  std::string description() const;
  bool operator==(const IPCError&) const = default;
};

// The JSON reader's or writer's failure, with its text.
struct JSONError {
  std::string message;
  std::string description() const { return message; }
  bool operator==(const JSONError&) const = default;
};

// Any failure of the client's calls; `description` is the failing component's text.
struct PackageError {
  std::variant<IPCError, SerializationError, SocketError, JSONError> error;
  std::string description() const;
};

template <class T>
using PackageResult = std::expected<T, PackageError>;

struct ResponseDelta {
  uint64_t requestId = 0;
  std::optional<std::string> content;
  bool isFinalDelta = false;
  std::optional<std::string> finishReason;
  std::optional<std::string> error;
  bool isFinal() const { return isFinalDelta; }
  // Members of another type count as missing; a negative request_id reads as 0.
  static ResponseDelta fromJSON(const nlohmann::json& object);
};

// The deltas of one request, in arrival order.
class DeltaStream {
 public:
  DeltaStream() = default;
  DeltaStream(DeltaStream&&) noexcept = default;
  DeltaStream& operator=(DeltaStream&&) noexcept;
  ~DeltaStream();
  // The next delta; none once the stream has ended.
  std::expected<std::optional<ResponseDelta>, IPCError> next();
  // Stops consuming: the request is deregistered and later deltas are dropped.
  void cancel();

 private:
  friend class IPCClient;
  base::Receiver<ResponseDelta> rx_;
  std::function<void()> on_end_;
  std::chrono::milliseconds idle_{0};
};

struct IPCClientOptions {
  // How long a push may wait for the engine to take a batch request.
  std::chrono::milliseconds sendTimeout{10'000};
  // The longest wait for a stream's next delta.
  std::chrono::milliseconds streamIdleTimeout{std::chrono::minutes(10)};
  int dialAttempts = 50;
  double dialDelay = 0.2;
};

class IPCClient {
 public:
  explicit IPCClient(IPCClientOptions options = {});
  ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Dials the three sockets and starts the listener; refused with alreadyConnected while connected.
  PackageResult<void> connect();
  // Stops the listener and ends every pending stream (without a final delta). Never fails.
  void disconnect();
  bool isConnected() const;
  // 1, 2, ... 2^64 - 2, then 1 again.
  uint64_t nextRequestId();
  PackageResult<DeltaStream> sendRequest(uint64_t requestId, const std::string& modelId, const std::string& modelPath,
                                         const std::string& prompt, int64_t maxTokens, double temperature, double topP,
                                         const std::vector<std::string>& stopSequences);
  // One command, one reply within `timeoutSeconds`; the reply must be a JSON object.
  PackageResult<nlohmann::json> sendManagementCommand(const nlohmann::json& command, double timeoutSeconds);
  uint64_t responseChannelId() const;
  size_t activeRequestCount() const;

  struct Impl;

 private:
  friend void setRequestIdCounterForTesting(IPCClient& client, uint64_t value);
  std::shared_ptr<Impl> impl_;
};

// Test hook: the counter that `nextRequestId` adds one to.
void setRequestIdCounterForTesting(IPCClient& client, uint64_t value);

}  // namespace app::ambrel
