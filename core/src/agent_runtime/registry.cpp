/*
 * Keeps the in-memory table of agent sessions and converts its entries to and from JSON. Sessions
 * enter through one of two registrations, are changed by events and state setters, and leave by
 * removal or pruning. Entries registered with a PID get an id derived from it, so the PID methods
 * rebuild that id instead of searching. One mutex guards the table: readers take it shared,
 * writers take it exclusively, and results are copies, so no caller holds a reference into the
 * table once the lock is released.
 */
#include "core/agents/registry.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>
#include <mutex>

#include "base/json_nesting.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace kivo::agents {
namespace {
constexpr std::string_view kRegistryTarget = "kivo::agents::registry";
// Indexed by the numeric value of AgentState in to_string and cast back from the index in
// agent_state_from_string, so the order here must match the enumerators. A new state needs its
// name at the same position.
constexpr std::string_view kStates[] = {"starting", "running", "waiting_for_move", "completed", "failed", "killed", "exited"};

// PID 4321 gives "kivo-agent-4321". Registration and the PID lookups agree on an entry only
// because they all build the id here.
std::string pid_id(int32_t pid) { return fmt::format("kivo-agent-{}", pid); }
base::SysTime now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// A freshly registered user-started session.
AgentStatus new_session(const std::string& id, std::optional<int32_t> pid, std::string workdir) {
  // harness and harness_id keep their defaults here. register_user_agent fills them at once; an
  // entry made by register_by_pid gets them later from update_harness_id.
  AgentStatus s;
  s.id = s.session_name = id;
  s.workdir = std::move(workdir);
  s.pid = pid;
  s.state = AgentState::Running;
  s.created_at = now();
  s.last_activity = now();
  s.status_message = "User-started session";
  return s;
}

void add_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) base::append_json_string(out, *v);
  else out += "null";
}
}  // namespace

std::string_view to_string(AgentState s) { return kStates[size_t(s)]; }

std::optional<AgentState> agent_state_from_string(std::string_view s) {
  for (size_t i = 0; i < std::size(kStates); ++i)
    if (kStates[i] == s) return AgentState(i);
  return std::nullopt;
}

std::string format_utc(base::SysTime t) {
  std::string s = base::format_rfc3339(t, 0);
  // The six characters of a zero offset become one letter: a time ending in "10:00:00+00:00" ends
  // in "10:00:00Z".
  if (s.ends_with("+00:00")) s.replace(s.size() - 6, 6, "Z");
  return s;
}

// Free text goes through append_json_string for escaping, while the state name and times are
// inserted raw between quotes. An absent value is written as null rather than left out, because
// agent_status_from_json demands every key.
std::string to_json(const AgentStatus& s) {
  std::string out = "{\"id\":";
  base::append_json_string(out, s.id);
  out += ",\"harness\":";
  base::append_json_string(out, s.harness);
  out += ",\"harness_id\":";
  add_opt_string(out, s.harness_id);
  out += ",\"session_name\":";
  base::append_json_string(out, s.session_name);
  out += ",\"workdir\":";
  base::append_json_string(out, s.workdir);
  out += ",\"pid\":";
  out += s.pid ? std::to_string(*s.pid) : "null";
  out += ",\"state\":\"";
  out += to_string(s.state);
  out += "\",\"created_at\":\"" + format_utc(s.created_at) + "\",\"last_activity\":";
  out += s.last_activity ? "\"" + format_utc(*s.last_activity) + "\"" : "null";
  out += ",\"status_message\":";
  add_opt_string(out, s.status_message);
  out += ",\"current_tool\":";
  add_opt_string(out, s.current_tool);
  out += ",\"tokens_used\":" + std::to_string(s.tokens_used) + "}";
  return out;
}

std::string to_json(const std::vector<AgentStatus>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += to_json(list[i]);
  }
  return out + "]";
}

// at() throws on a missing key and get() on a wrong type; the handler below turns both into error
// text. Null is accepted only for harness_id, pid, last_activity, status_message and current_tool.
std::expected<AgentStatus, std::string> agent_status_from_json(std::string_view text) {
  nlohmann::json v;
  try {
    v = base::json::parse_outside<nlohmann::json>(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!v.is_object()) return std::unexpected("invalid type, expected struct AgentStatus");
  AgentStatus s;
  try {
    auto time = [](const nlohmann::json& j) -> std::optional<base::SysTime> {
      if (j.is_null()) return std::nullopt;
      auto p = base::parse_rfc3339(j.get<std::string>());
      if (!p) throw std::runtime_error("invalid date-time, expected struct AgentStatus");
      return p->instant;
    };
    auto opt = [](const nlohmann::json& j) -> std::optional<std::string> {
      if (j.is_null()) return std::nullopt;
      return j.get<std::string>();
    };
    s.id = v.at("id").get<std::string>();
    s.harness = v.at("harness").get<std::string>();
    s.harness_id = opt(v.at("harness_id"));
    s.session_name = v.at("session_name").get<std::string>();
    s.workdir = v.at("workdir").get<std::string>();
    if (!v.at("pid").is_null()) s.pid = v.at("pid").get<int32_t>();
    auto st = agent_state_from_string(v.at("state").get<std::string>());
    if (!st) return std::unexpected("unknown variant, expected enum AgentState");
    s.state = *st;
    // The time helper maps null to an empty optional, which suits last_activity, so the mandatory
    // created_at has to refuse null separately.
    auto created = time(v.at("created_at"));
    if (!created) return std::unexpected("invalid type: null, expected struct AgentStatus");
    s.created_at = *created;
    s.last_activity = time(v.at("last_activity"));
    s.status_message = opt(v.at("status_message"));
    s.current_tool = opt(v.at("current_tool"));
    s.tokens_used = v.at("tokens_used").get<uint64_t>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{} (struct AgentStatus)", e.what()));
  }
  return s;
}

std::vector<AgentStatus> AgentRegistry::list() const {
  std::shared_lock l(mutex_);
  std::vector<AgentStatus> out;
  out.reserve(agents_.size());
  for (const auto& [_, s] : agents_) out.push_back(s);
  return out;
}

std::optional<AgentStatus> AgentRegistry::get(std::string_view id) const {
  std::shared_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  if (it == agents_.end()) return std::nullopt;
  return it->second;
}

bool AgentRegistry::contains(std::string_view id) const {
  std::shared_lock l(mutex_);
  return agents_.contains(std::string(id));
}

std::optional<AgentStatus> AgentRegistry::remove(std::string_view id) {
  std::unique_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  if (it == agents_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry and invalidates the iterator.
  AgentStatus s = std::move(it->second);
  agents_.erase(it);
  return s;
}

size_t AgentRegistry::running_count() const {
  std::shared_lock l(mutex_);
  size_t n = 0;
  for (const auto& [_, s] : agents_) n += s.state == AgentState::Running;
  return n;
}

size_t AgentRegistry::waiting_count() const {
  std::shared_lock l(mutex_);
  size_t n = 0;
  for (const auto& [_, s] : agents_) n += s.state == AgentState::WaitingForMove;
  return n;
}

// Tests the id and not the pid field, so an agent whose pid was cleared by mark is still found
// until it is removed or pruned.
std::optional<std::string> AgentRegistry::lookup_by_pid(int32_t pid) const {
  const std::string id = pid_id(pid);
  std::shared_lock l(mutex_);
  if (!agents_.contains(id)) return std::nullopt;
  return id;
}

std::optional<std::string> AgentRegistry::lookup_by_harness_id(std::string_view harness_session_id) const {
  std::shared_lock l(mutex_);
  // Entries are not keyed by harness id, so this scans them. Nothing here enforces uniqueness; the
  // first match in iteration order wins.
  for (const auto& [id, s] : agents_)
    if (s.harness_id && *s.harness_id == harness_session_id) return id;
  return std::nullopt;
}

std::string AgentRegistry::register_by_pid(int32_t pid, std::optional<std::filesystem::path> workdir) {
  const std::string id = pid_id(pid);
  std::unique_lock l(mutex_);
  // Registering a PID twice returns the existing id and leaves the entry as it is, ignoring the
  // new workdir. Check and insert share one exclusive lock, so two callers cannot both add the
  // entry.
  if (auto it = agents_.find(id); it != agents_.end()) {
    base::log::info(kRegistryTarget, "Agent already registered for PID {}: {}", pid, it->second.id);
    return id;
  }
  agents_.emplace(id, new_session(id, pid, workdir ? base::utf8_lossy(workdir->string()) : std::string()));
  base::log::info(kRegistryTarget, "Registered agent by PID: {} (PID: {})", id, pid);
  return id;
}

bool AgentRegistry::register_user_agent(std::string harness_session_id, std::string harness, std::optional<int32_t> pid,
                                        std::optional<std::string> workdir) {
  std::unique_lock l(mutex_);
  // Without a PID the id takes the first eight characters of a fresh UUID instead, and the PID
  // methods cannot reach such an entry. If the id is already present, false is returned and the
  // stored entry stays unchanged.
  const std::string id = pid ? pid_id(*pid) : "kivo-agent-" + base::uuid_v4().substr(0, 8);
  if (agents_.contains(id)) return false;
  AgentStatus s = new_session(id, pid, workdir.value_or(""));
  s.harness = std::move(harness);
  // Copied rather than moved, because the log call below still prints it.
  s.harness_id = harness_session_id;
  agents_.emplace(id, std::move(s));
  base::log::info(kRegistryTarget, "Registered user agent: {} (harness_id: {}, PID: {})", id, harness_session_id,
                  pid ? fmt::format("Some({})", *pid) : std::string("None"));
  return true;
}

void AgentRegistry::update_harness_id(int32_t pid, std::string harness_session_id, std::string harness) {
  const std::string id = pid_id(pid);
  std::unique_lock l(mutex_);
  auto it = agents_.find(id);
  if (it == agents_.end()) {
    base::log::warn(kRegistryTarget, "No agent found for PID {} when updating harness_id", pid);
    return;
  }
  base::log::info(kRegistryTarget, "Updated harness_id for {}: {}", id, harness_session_id);
  it->second.harness_id = std::move(harness_session_id);
  it->second.harness = std::move(harness);
}

// An empty optional means "leave as it is", so a call cannot clear a message or tool through this
// method. last_activity is refreshed even when all four are empty.
void AgentRegistry::update_from_event(std::string_view id, std::optional<std::string> status_message,
                                      std::optional<std::string> current_tool, std::optional<uint64_t> tokens_used,
                                      std::optional<AgentState> state) {
  std::unique_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  if (it == agents_.end()) return;
  auto& s = it->second;
  if (status_message) s.status_message = std::move(status_message);
  if (current_tool) s.current_tool = std::move(current_tool);
  if (tokens_used) s.tokens_used = *tokens_used;
  if (state) s.state = *state;
  s.last_activity = now();
}

void AgentRegistry::set_running(std::string_view id) {
  std::unique_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  // Only a waiting agent returns to running, so a late call for one that has exited or failed does
  // not revive it.
  if (it != agents_.end() && it->second.state == AgentState::WaitingForMove) it->second.state = AgentState::Running;
}

void AgentRegistry::set_waiting_for_move(std::string_view id) {
  std::unique_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  if (it != agents_.end()) it->second.state = AgentState::WaitingForMove;
}

namespace {
// The caller must hold the exclusive lock. True is returned only for a real change, so a second
// exit notice neither logs again nor shifts last_activity, from which prune_terminal measures age.
// Completed, failed and killed agents keep their state.
bool mark(AgentStatus& s) {
  if (s.state != AgentState::Starting && s.state != AgentState::Running) return false;
  s.state = AgentState::Exited;
  s.pid.reset();
  s.last_activity = now();
  return true;
}
}  // namespace

void AgentRegistry::mark_exited(std::string_view id) {
  std::unique_lock l(mutex_);
  auto it = agents_.find(std::string(id));
  if (it != agents_.end() && mark(it->second)) base::log::info(kRegistryTarget, "Marked agent as exited: {}", it->first);
}

void AgentRegistry::mark_exited_by_pid(int32_t pid) {
  const std::string id = pid_id(pid);
  std::unique_lock l(mutex_);
  auto it = agents_.find(id);
  if (it != agents_.end() && mark(it->second)) base::log::info(kRegistryTarget, "Marked agent as exited: {} (PID: {})", id, pid);
}

void AgentRegistry::prune_terminal(std::chrono::nanoseconds max_age) {
  // Ages beyond the millisecond range count as zero.
  constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(max_age);
  // A negative age becomes zero, which makes entries last active up to this moment eligible.
  // Fractions of a millisecond are dropped: 1'999'999 ns counts as 1 ms.
  std::chrono::milliseconds span = (max_age.count() < 0 || ms.count() >= kMaxMs) ? std::chrono::milliseconds(0) : ms;
  const auto n = now();
  const int64_t n_ns = n.time_since_epoch().count();
  const int64_t n_ms = n_ns / 1'000'000;
  // The added 1 leaves a whole millisecond of margin, so the multiplication and remainder below
  // stay within int64_t.
  const int64_t min_ms = std::numeric_limits<int64_t>::min() / 1'000'000 + 1;
  // A cutoff before the earliest representable time cannot be formed: everything stays.
  if (span.count() > n_ms - min_ms) return;
  // With now at 5'000'123'456 ns and an age of 2 s, n_ms is 5000 and cutoff_ms is 3000; adding
  // back the remainder 123'456 gives a cutoff of 3'000'123'456 ns.
  const int64_t cutoff_ms = n_ms - span.count();
  const base::SysTime cutoff{std::chrono::nanoseconds(cutoff_ms * 1'000'000 + n_ns % 1'000'000)};
  std::unique_lock l(mutex_);
  std::erase_if(agents_, [&](const auto& kv) {
    const auto& s = kv.second;
    // Completed and failed entries stay whatever their age, as do entries without last_activity.
    // One last active exactly at the cutoff is erased.
    return (s.state == AgentState::Killed || s.state == AgentState::Exited) && s.last_activity && *s.last_activity <= cutoff;
  });
}

}  // namespace kivo::agents
