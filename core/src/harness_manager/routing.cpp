/*
 * Finds the thread a harness message belongs to and passes the message to that thread's sender; it
 * also turns connections into status records and JSON. Routing first looks for a thread id in the
 * message and, when the table has no entry for it, for an entry still registered under a pending
 * key. The shared state is the `ThreadTable`: lookups hold its lock shared, removing a closed
 * sender holds it exclusively, and the send itself runs with no lock held.
 */
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "core/harness_manager/connection.hpp"

namespace kivo::harness_manager {

namespace {

constexpr std::string_view kRoutingLog = "harness_manager";

// The member at a path of object keys, or null when a step is missing or not an object.
const Json* at_path(const Json& v, std::initializer_list<std::string_view> path) {
  // Walks by pointer, so the result lies inside `v` and lives no longer than it; an empty path
  // gives `v` itself.
  const Json* cur = &v;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// A value of another type counts as missing, so `extract_thread_id` passes over a numeric {"id":
// 7}.
const std::string* string_at(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* p = at_path(v, path);
  return p && p->is_string() ? &p->get_ref<const std::string&>() : nullptr;
}

bool string_is(const Json& v, std::string_view key, std::string_view expected) {
  const std::string* s = string_at(v, {key});
  return s && *s == expected;
}

// A request id as it appears in a pending key.
std::string id_text(const Json& id) {
  // Taken without the quotes that dump() would add, so that it can equal a table key.
  if (id.is_string()) return id.get<std::string>();
  // Asked before is_number_integer, which holds for unsigned values too: 18446744073709551615 does
  // not fit int64_t.
  if (id.is_number_unsigned()) return std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  return id.dump();
}

}  // namespace

const char* state_name(const HarnessConnectionState& state) {
  // Indexed by the variant's alternative, so the names must stay in the order in which
  // `HarnessConnectionState` lists its types.
  static constexpr const char* kNames[] = {"idle", "connecting", "connected", "reconnecting", "error"};
  return kNames[state.index()];
}

HarnessStatus to_status(const HarnessConnection& c) {
  HarnessStatus s{c.harness_id, c.harness_name, c.transport_type, state_name(c.state), std::nullopt};
  if (const auto* e = std::get_if<Error>(&c.state)) s.error_message = e->message;
  return s;
}

namespace {
// Writes the same fields as `status_value`; a field added to one must be added to the other for
// both forms to agree.
void append_status(std::string& out, const HarnessStatus& s) {
  out += "{\"harness_id\":";
  base::append_json_string(out, s.harness_id);
  out += ",\"harness_name\":";
  base::append_json_string(out, s.harness_name);
  out += ",\"transport_type\":";
  base::append_json_string(out, s.transport_type);
  out += ",\"state\":";
  base::append_json_string(out, s.state);
  out += ",\"error_message\":";
  if (s.error_message)
    base::append_json_string(out, *s.error_message);
  else
    out += "null";
  out += '}';
}
}  // namespace

std::string status_json(const HarnessStatus& status) {
  std::string out;
  append_status(out, status);
  return out;
}

std::string statuses_json(const std::vector<HarnessStatus>& statuses) {
  std::string out = "[";
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (i) out += ',';
    append_status(out, statuses[i]);
  }
  out += ']';
  return out;
}

Json status_value(const HarnessStatus& s) {
  Json v = Json::object();
  v["harness_id"] = s.harness_id;
  v["harness_name"] = s.harness_name;
  v["transport_type"] = s.transport_type;
  v["state"] = s.state;
  v["error_message"] = s.error_message ? Json(*s.error_message) : Json(nullptr);
  return v;
}

// The first path that holds a string wins, so the order matters. The bare "id" comes last because
// it may be just a request id: {"id":"7","result":{"threadId":"t1"}} gives "t1", not "7".
std::optional<std::string> extract_thread_id(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  static const std::initializer_list<std::string_view> kPaths[] = {
      {"params", "context", "threadId"}, {"params", "context", "thread_id"}, {"params", "threadId"},
      {"params", "thread", "id"},        {"params", "thread_id"},            {"threadId"},
      {"thread_id"},                     {"result", "threadId"},             {"result", "thread", "id"},
      {"result", "thread_id"},           {"payload", "runId"},               {"payload", "run_id"},
      {"runId"},                         {"run_id"},                         {"id"},
  };
  for (const auto& path : kPaths)
    if (const std::string* s = string_at(m, path)) return *s;
  return std::nullopt;
}

// Takes no lock itself: the caller must hold `table.lock`. The pair is a copy, so it stays usable
// once the lock is released.
std::optional<std::pair<std::string, ThreadSender>> pending_thread_sender(const ThreadTable& table, const Json& m) {
  if (!m.is_object() || table.senders.empty()) return std::nullopt;
  const auto id = m.find("id");
  const bool has_id = id != m.end();
  std::string_view prefix;
  // The result paths need only be present, whatever their type, but without an "id" they do not
  // count as an answer.
  if (string_is(m, "method", "thread/started") ||
      (has_id && (at_path(m, {"result", "thread", "id"}) || at_path(m, {"result", "threadId"}) ||
                  at_path(m, {"result", "thread_id"})))) {
    prefix = "pending-thread-";
  } else if (string_is(m, "type", "res") && at_path(m, {"ok"}) && at_path(m, {"ok"})->is_boolean() &&
             at_path(m, {"ok"})->get<bool>() && at_path(m, {"payload", "runId"})) {
    prefix = "pending-run-";
  } else {
    return std::nullopt;
  }
  // The answer to a start request names that request: its pending key.
  if (has_id) {
    // A run request's id is its pending key itself ("pending-run-<n>"); a thread start's is the
    // bare number.
    std::string text = id_text(*id);
    // For a thread start, id 7 becomes "pending-thread-7"; for a run, "pending-run-3" is used as
    // it is.
    std::string key = text.starts_with(prefix) ? text : std::string(prefix) + text;
    if (auto it = table.senders.find(key); it != table.senders.end()) return std::pair{it->first, it->second};
  }
  // Otherwise only an unambiguous pending entry may take it.
  const std::pair<const std::string, ThreadSender>* only = nullptr;
  // Also reached when the id names no entry. A second entry with the prefix makes the choice
  // ambiguous, and the message then goes to none.
  for (const auto& entry : table.senders) {
    if (!entry.first.starts_with(prefix)) continue;
    if (only) return std::nullopt;
    only = &entry;
  }
  if (!only) return std::nullopt;
  return std::pair{only->first, only->second};
}

bool route_message(ThreadTable& table, std::string_view harness_id, Json&& message) {
  std::optional<std::string> thread_id = extract_thread_id(message);
  std::optional<std::pair<std::string, ThreadSender>> target;
  {
    // The sender is copied out under the shared lock, so the send below does not hold up others
    // using the table.
    std::shared_lock lk(table.lock);
    if (thread_id) {
      if (auto it = table.senders.find(*thread_id); it != table.senders.end()) target.emplace(it->first, it->second);
    }
    // An id was found but may not be registered yet: a run's answer can carry the new runId "r9"
    // while its sender still sits under "pending-run-3".
    if (!target) target = pending_thread_sender(table, message);
  }
  if (!target) {
    // Checked first so that the message is not serialised for nothing; the `replace` handler keeps
    // dump() from throwing on invalid UTF-8.
    if (base::log::enabled(base::log::Level::debug)) {
      if (!thread_id)
        base::log::debug(kRoutingLog, "dropping websocket message without threadId harness_id={} message={}", harness_id,
                         message.dump(-1, ' ', false, Json::error_handler_t::replace));
      else
        base::log::debug(kRoutingLog, "dropping websocket message for unregistered thread harness_id={} thread_id={} message={}",
                         harness_id, *thread_id, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return false;
  }
  if (target->second.try_send(message)) return true;
  {
    // The lock was free during the send, so the entry is looked up again instead of reusing an
    // iterator.
    std::unique_lock lk(table.lock);
    // Only the entry that failed: a newer receiver registered meanwhile under the key stays.
    if (auto it = table.senders.find(target->first); it != table.senders.end() && !it->second.is_open())
      table.senders.erase(it);
  }
  base::log::debug(kRoutingLog, "auto-deregistered thread after channel closed harness_id={} thread_id={}", harness_id,
                   target->first);
  return false;
}

std::optional<std::string> normalize_token(std::string_view token) {
  std::string_view t = base::trim_unicode(token);
  if (t.empty()) return std::nullopt;
  // Trimming comes first, so "  Bearer abc " gives "abc". A lone "Bearer" has no space left after
  // it and is returned as it stands.
  if (t.size() >= 7 && (t.starts_with("Bearer ") || t.starts_with("bearer "))) t.remove_prefix(7);
  return std::string(t);
}

}  // namespace kivo::harness_manager
