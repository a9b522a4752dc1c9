#pragma once
// The connection record of one harness server reached over a WebSocket, its states, the table that
// routes the server's messages to the turns waiting for them, and the reported status.
//
// Locks: the record's `lock` guards every field but `send_lock`, and is only ever held for short
// reads and writes, never across a network wait. Sends serialise on `send_lock` alone. The thread
// table has its own lock. `generation` moves on with every connect, disconnect and installed
// connection; a reader or reconnect loop changes the record only while its generation is current,
// so at most one socket and one reader belong to a record at any time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "core/db/records.hpp"
#include "core/error.hpp"

namespace kivo::harness_manager {

using Json = nlohmann::ordered_json;
using ThreadSender = base::Sender<Json>;
using ThreadReceiver = base::Receiver<Json>;

// Thread key -> the sending end of that turn's channel. Keys are thread ids, run ids, or pending
// keys "pending-thread-<request id>" / "pending-run-<request id>" registered before the request
// that starts a thread or run is sent.
struct ThreadTable {
  std::shared_mutex lock;
  std::unordered_map<std::string, ThreadSender> senders;
};

// The live socket of a connected record (its write side and its reader). Defined in the sources.
class Link;
class ConnectionServices;
namespace zeroclaw {
struct Launched;
}
// A server process Kivo started for a record (see connect_connection); defined in the sources.
struct LaunchedServer;

struct Idle {};
struct Connecting {};
struct Connected {
  std::shared_ptr<Link> link;
  std::chrono::steady_clock::time_point connected_at;
  std::shared_ptr<ThreadTable> threads;
};
struct Reconnecting {
  std::chrono::steady_clock::time_point next_attempt_at;
  uint32_t attempt = 1;
};
struct Error {
  std::string message;
};
using HarnessConnectionState = std::variant<Idle, Connecting, Connected, Reconnecting, Error>;

struct HarnessConnection {
  mutable std::shared_mutex lock;
  HarnessConnectionState state = Idle{};
  std::string harness_id;
  std::string harness_name;
  std::string transport_type;
  std::optional<db::HarnessTransportConfig> transport_config;
  // False for a transport row a registry answer made on its own: start-up does not connect it.
  bool transport_trusted = true;
  // The row's port was typed by the user (a ZeroClaw gateway is told it when Kivo starts one).
  bool transport_set_by_user = false;
  // The ZeroClaw gateway Kivo started for this record, while it may still run.
  std::shared_ptr<zeroclaw::Launched> launched_gateway;
  // False for a row as the shipped catalog or a registry wrote it: start-up connects to a server
  // that runs there but launches none (the user has not chosen where it listens).
  bool transport_chosen = true;
  // The program that serves it, for launching: its name and the path the user chose, if any.
  std::string binary_name;
  std::optional<std::string> configured_binary_path;
  bool reconnect_enabled = false;
  uint64_t generation = 0;
  // The server Kivo launched for this record, while it may run: Disconnect and a move to another
  // port stop it.
  std::shared_ptr<LaunchedServer> launched;
  // Kivo ended the server or ZeroClaw gateway it launched for this record (a Disconnect, its
  // shutdown, a gateway's restart), and with it whatever the server ran; a new launch clears it.
  bool launched_ended = false;
  // Held for the whole of one send, so frames of concurrent senders never interleave.
  std::mutex send_lock;
  // Time limits, clock, credential store and task group shared by the manager's records.
  std::shared_ptr<ConnectionServices> services;
};
using ConnectionHandle = std::shared_ptr<HarnessConnection>;

// ---- Status ----

struct HarnessStatus {
  std::string harness_id;
  std::string harness_name;
  std::string transport_type;
  std::string state;  // "idle", "connecting", "connected", "reconnecting", "error"
  std::optional<std::string> error_message;
  bool operator==(const HarnessStatus&) const = default;
};

// Read access: the caller holds the record's lock (or owns the record alone).
HarnessStatus to_status(const HarnessConnection& connection);
const char* state_name(const HarnessConnectionState& state);

// Compact JSON, keys in declaration order, null for an absent message.
std::string status_json(const HarnessStatus& status);
std::string statuses_json(const std::vector<HarnessStatus>& statuses);
Json status_value(const HarnessStatus& status);

// ---- Routing of incoming messages ----

// The first string at /params/context/threadId, /params/context/thread_id, /params/threadId,
// /params/thread/id, /params/thread_id, /threadId, /thread_id, /result/threadId, /result/thread/id,
// /result/thread_id, /payload/runId, /payload/run_id, /runId, /run_id, else a string "id".
std::optional<std::string> extract_thread_id(const Json& message);

// The pending entry that should take a thread-start answer ("thread/started", or an answer with an
// "id" and a thread under /result) or a run acknowledgement ("type" "res", "ok" true,
// /payload/runId): the key naming the request id ("pending-thread-<id>", "pending-run-<id>") when
// registered, else the one key carrying the prefix when exactly one does. Caller holds the
// table's lock.
std::optional<std::pair<std::string, ThreadSender>> pending_thread_sender(const ThreadTable& table, const Json& message);

// Delivers one parsed message to its thread's channel (see above); an entry whose receiver is gone
// is removed. Returns whether a receiver took the message.
bool route_message(ThreadTable& table, std::string_view harness_id, Json&& message);

// ---- OpenClaw gateway token ----

// Trimmed; a leading "Bearer " or "bearer " removed; none when nothing is left after trimming.
std::optional<std::string> normalize_token(std::string_view token);

}  // namespace kivo::harness_manager
