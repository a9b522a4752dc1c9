#include "core/agents/events.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <pwd.h>

#include "base/json_nesting.hpp"
#include "base/text.hpp"
#include "core/agents/private_dir.hpp"

namespace kivo::agents::events {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Parses one JSON value; a member given twice anywhere makes the text unreadable.
std::optional<json> parse_strict(std::string_view text) {
  if (base::json::nesting_error(text)) return std::nullopt;
  json v = base::json::parse_ordered(text, {.allow_exceptions = false, .refuse_repeated_keys = true});
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<json> parse_loose(std::string_view text) {
  try {
    return base::json::parse_outside<json>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
std::optional<std::string> text_of(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}
// A non-negative integer, else none.
std::optional<uint64_t> count_of(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return std::nullopt;
}
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

struct Unreadable {};

// Optional member of a record: absent or null -> none; wrong kind -> unreadable.
template <class F>
auto opt_member(const json& obj, const char* key, F&& check) -> std::optional<decltype(check(std::declval<const json&>()))> {
  const json* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return check(*v);
}
std::string as_string(const json& v) {
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}
uint64_t as_u64(const json& v) {
  if (auto c = count_of(&v)) return *c;
  throw Unreadable{};
}
double as_f64(const json& v) {
  if (!v.is_number()) throw Unreadable{};
  return v.get<double>();
}

}  // namespace

std::optional<AgentEvent> parse_claude_event(std::string_view line) {
  auto parsed = parse_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& v = *parsed;
  try {
    const json* t = member(v, "type");
    if (!t) return std::nullopt;
    const std::string type = as_string(*t);
    const auto subtype = opt_member(v, "subtype", as_string);
    // The message and its blocks, checked whole (a block of an unknown kind spoils the line).
    struct Block {
      std::string kind;
      const json* v;
    };
    std::optional<std::vector<Block>> blocks;
    if (const json* m = member(v, "message"); m && !m->is_null()) {
      if (!m->is_object()) throw Unreadable{};
      blocks.emplace();
      if (const json* c = member(*m, "content"); c && !c->is_null()) {
        if (!c->is_array()) throw Unreadable{};
        for (const auto& b : *c) {
          if (!b.is_object()) throw Unreadable{};
          const std::string kind = as_string(b.contains("type") ? b["type"] : throw Unreadable{});
          if (kind == "text") {
            as_string(b.contains("text") ? b["text"] : throw Unreadable{});
          } else if (kind == "tool_use") {
            as_string(b.contains("id") ? b["id"] : throw Unreadable{});
            as_string(b.contains("name") ? b["name"] : throw Unreadable{});
          } else if (kind == "tool_result") {
            as_string(b.contains("tool_use_id") ? b["tool_use_id"] : throw Unreadable{});
            opt_member(b, "content", as_string);
            opt_member(b, "is_error", [](const json& x) {
              if (!x.is_boolean()) throw Unreadable{};
              return x.get<bool>();
            });
          } else {
            throw Unreadable{};
          }
          blocks->push_back({kind, &b});
        }
      }
    }
    std::optional<uint64_t> in, out;
    if (const json* u = member(v, "usage"); u && !u->is_null()) {
      if (!u->is_object()) throw Unreadable{};
      in = opt_member(*u, "input_tokens", as_u64);
      out = opt_member(*u, "output_tokens", as_u64);
    }
    const auto duration = opt_member(v, "duration_ms", as_u64);
    const auto cost = opt_member(v, "total_cost_usd", as_f64);

    if (type == "assistant") {
      if (!blocks) return std::nullopt;
      for (const auto& b : *blocks) {
        if (b.kind == "tool_result") continue;
        if (b.kind == "text") return Text{(*b.v)["text"].get<std::string>()};
        const json* input = member(*b.v, "input");
        return ToolCall{(*b.v)["name"].get<std::string>(), input ? compact(*input) : "null"};
      }
      return std::nullopt;
    }
    if (type == "user") {
      if (!blocks) return std::nullopt;
      for (const auto& b : *blocks) {
        if (b.kind != "tool_result") continue;
        const json* err = member(*b.v, "is_error");
        const bool is_error = err && err->is_boolean() && err->get<bool>();
        return ToolResult{(*b.v)["tool_use_id"].get<std::string>(), opt_member(*b.v, "content", as_string), !is_error};
      }
      return std::nullopt;
    }
    if (type == "result") return Completed{in.value_or(0), out.value_or(0), cost, duration.value_or(0)};
    if (type == "error") return Error{subtype.value_or("Unknown error")};
    return std::nullopt;
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<AgentEvent> parse_codex_event(std::string_view line) {
  auto parsed = parse_loose(line);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  const auto type = text_of(member(v, "type"));
  if (!type) return std::nullopt;
  if (*type == "error") return Error{text_of(member(v, "message")).value_or("Unknown error")};
  if (*type == "turn.failed") {
    const json* e = member(v, "error");
    return Error{text_of(e ? member(*e, "message") : nullptr).value_or("Turn failed")};
  }
  if (*type == "turn.completed") {
    const json* u = member(v, "usage");
    if (!u) return std::nullopt;
    return Completed{count_of(member(*u, "input_tokens")).value_or(0), count_of(member(*u, "output_tokens")).value_or(0), std::nullopt, 0};
  }
  if (*type != "item.started" && *type != "item.completed") return std::nullopt;
  const json* item = member(v, "item");
  if (!item) return std::nullopt;
  const auto it = text_of(member(*item, "type"));
  if (!it) return std::nullopt;
  if (*type == "item.started") {
    if (*it == "mcp_tool_call") {
      const json* args = member(*item, "arguments");
      return ToolCall{text_of(member(*item, "tool")).value_or("unknown"), args ? compact(*args) : "null"};
    }
    if (*it == "command_execution") return ToolCall{text_of(member(*item, "command")).value_or("unknown"), "null"};
    return std::nullopt;
  }
  if (*it == "agent_message") {
    if (auto t = text_of(member(*item, "text"))) return Text{*t};
    return std::nullopt;
  }
  if (*it == "reasoning") {
    if (auto t = text_of(member(*item, "text"))) return Text{"[reasoning] " + *t};
    return std::nullopt;
  }
  if (*it == "command_execution") {
    const json* code = member(*item, "exit_code");
    const bool ok = code && code->is_number_integer() && code->get<int64_t>() == 0;
    return ToolResult{text_of(member(*item, "command")).value_or("unknown"), text_of(member(*item, "aggregated_output")), ok};
  }
  if (*it == "mcp_tool_call") {
    const json* result = member(*item, "result");
    return ToolResult{text_of(member(*item, "tool")).value_or("unknown"), result ? std::optional(compact(*result)) : std::nullopt,
                      member(*item, "error") == nullptr};
  }
  if (*it == "file_change") {
    std::optional<std::string> out;
    if (const json* ch = member(*item, "changes"); ch && ch->is_array()) {
      out.emplace();
      for (const auto& c : *ch) {
        auto p = text_of(member(c, "path"));
        if (!p) continue;
        if (!out->empty()) *out += ", ";
        *out += *p;
      }
    }
    return ToolResult{"file_change", std::move(out), text_of(member(*item, "status")) == "completed"};
  }
  if (*it == "error") return Error{text_of(member(*item, "message")).value_or("Unknown error")};
  return std::nullopt;
}

std::optional<AgentEvent> parse_opencode_event(std::string_view line) {
  auto parsed = parse_loose(line);
  if (!parsed) return std::nullopt;
  const json& v = *parsed;
  const auto type = text_of(member(v, "type"));
  if (!type) return std::nullopt;
  const json* part = member(v, "part");
  if (*type == "text") {
    if (auto t = text_of(part ? member(*part, "text") : nullptr)) return Text{*t};
    return std::nullopt;
  }
  if (*type == "tool_use") {
    if (!part) return std::nullopt;
    auto tool = text_of(member(*part, "tool"));
    const json* state = member(*part, "state");
    if (!tool || !state) return std::nullopt;
    auto status = text_of(member(*state, "status"));
    if (!status) return std::nullopt;
    if (*status == "completed") return ToolResult{*tool, text_of(member(*state, "output")), true};
    if (*status == "error") return ToolResult{*tool, text_of(member(*state, "error")).value_or("Tool error"), false};
    return std::nullopt;
  }
  if (*type == "step_finish") {
    const json* tokens = part ? member(*part, "tokens") : nullptr;
    if (!tokens) return std::nullopt;
    const json* cost = member(*part, "cost");
    return Completed{count_of(member(*tokens, "input")).value_or(0), count_of(member(*tokens, "output")).value_or(0),
                     cost && cost->is_number() ? std::optional(cost->get<double>()) : std::nullopt, 0};
  }
  if (*type == "error") {
    const json* e = member(v, "error");
    if (!e) return std::nullopt;
    const json* msg = member(*e, "message");
    if (!msg) {
      const json* data = member(*e, "data");
      msg = data ? member(*data, "message") : nullptr;
    }
    return Error{text_of(msg).value_or("Unknown error")};
  }
  return std::nullopt;
}

std::optional<AgentEvent> parse_event(std::string_view line) { return parse_claude_event(line); }

std::optional<AgentEvent> parse_event_for_harness(std::string_view harness, std::string_view line) {
  if (harness == "codex") return parse_codex_event(line);
  if (harness == "opencode") return parse_opencode_event(line);
  return parse_claude_event(line);
}

void apply_event(AgentRegistry& registry, const std::string& id, const AgentEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Text>) {
          std::string msg = e.text;
          if (msg.size() > 100) {
            size_t cut = 100;
            while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
            msg = msg.substr(0, cut) + "...";
          }
          registry.update_from_event(id, std::move(msg), std::nullopt, std::nullopt, std::nullopt);
        } else if constexpr (std::is_same_v<T, ToolCall>) {
          registry.update_from_event(id, std::nullopt, e.tool, std::nullopt, AgentState::Running);
        } else if constexpr (std::is_same_v<T, ToolResult>) {
          registry.update_from_event(id, std::nullopt, e.tool + " \u2713", std::nullopt, std::nullopt);
        } else if constexpr (std::is_same_v<T, Completed>) {
          registry.update_from_event(id, "Completed", std::nullopt, e.input_tokens + e.output_tokens, AgentState::Completed);
        } else {
          registry.update_from_event(id, e.message, std::nullopt, std::nullopt, AgentState::Failed);
        }
      },
      event);
}

AgentEventCallback registry_callback(std::shared_ptr<AgentRegistry> registry) {
  return [registry = std::move(registry)](std::string id, AgentEvent event) { apply_event(*registry, id, event); };
}

// ---- The watcher ----

EventWatcher::EventWatcher() = default;
EventWatcher::~EventWatcher() { stop(); }

void EventWatcher::set_callback(AgentEventCallback callback) { callback_ = std::move(callback); }

void EventWatcher::watch(std::string agent_id, fs::path path) { watch_with_harness(std::move(agent_id), std::move(path), "claude-code"); }

void EventWatcher::watch_with_harness(std::string agent_id, fs::path path, std::string harness) {
  std::unique_lock l(watched_mutex_);
  struct stat st {};
  const uint64_t offset = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  watched_[std::move(agent_id)] = WatchedFile{std::move(path), std::move(harness), offset, ++next_generation_};
}

void EventWatcher::unwatch(const std::string& agent_id) {
  std::unique_lock l(watched_mutex_);
  watched_.erase(agent_id);
}

size_t EventWatcher::watched_count() const {
  std::shared_lock l(watched_mutex_);
  return watched_.size();
}

std::optional<uint64_t> EventWatcher::offset_of(const std::string& agent_id) const {
  std::shared_lock l(watched_mutex_);
  auto it = watched_.find(agent_id);
  if (it == watched_.end()) return std::nullopt;
  return it->second.offset;
}

bool EventWatcher::running() const {
  auto* self = const_cast<EventWatcher*>(this);
  std::lock_guard l(self->thread_mutex_);
  return thread_.joinable();
}

base::Result<void> EventWatcher::start() {
  std::lock_guard l(thread_mutex_);
  if (thread_.joinable()) return {};
  thread_callback_ = callback_;
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        poll_once();
        std::unique_lock lk(m);
        cv.wait_for(lk, stop, kPollInterval, [] { return false; });
      }
    });
  } catch (const std::system_error&) {
    return base::fail("failed to spawn thread");
  }
  return {};
}

void EventWatcher::stop() {
  std::lock_guard l(thread_mutex_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  thread_ = std::jthread();
}

void EventWatcher::poll_once() {
  struct Snap {
    std::string id;
    WatchedFile file;
  };
  std::vector<Snap> snapshot;
  {
    std::shared_lock l(watched_mutex_);
    for (const auto& [id, f] : watched_) snapshot.push_back({id, f});
  }
  for (auto& s : snapshot) {
    const int fd = ::open(s.file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) <= s.file.offset) {
      ::close(fd);
      continue;
    }
    uint64_t offset = s.file.offset;
    std::string buf;
    char chunk[8192];
    bool failed = false;
    // Complete lines only: a trailing part without its newline waits for the next poll.
    while (true) {
      const ssize_t n = ::pread(fd, chunk, sizeof chunk, off_t(offset + buf.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
      }
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t start = 0;
      for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string_view line(buf.data() + start, nl - start);
        // A line that is not UTF-8 is unreadable: consumed and dropped like any other.
        if (base::is_valid_utf8(line)) {
          const auto t = base::trim_unicode(line);
          if (auto e = parse_event_for_harness(s.file.harness, t); e && thread_callback_) thread_callback_(s.id, std::move(*e));
        }
      }
      offset += start;
      buf.erase(0, start);
    }
    (void)failed;
    ::close(fd);
    std::unique_lock l(watched_mutex_);
    auto it = watched_.find(s.id);
    if (it != watched_.end() && it->second.generation == s.file.generation && it->second.path == s.file.path) it->second.offset = offset;
  }
}

// ---- Paths ----

fs::path get_agent_output_path(std::string_view agent_id) { return private_base_path() / std::string(agent_id) / "output.jsonl"; }

namespace {
std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}
}  // namespace

std::vector<fs::path> list_claude_sessions() {
  std::vector<std::pair<fs::path, fs::file_time_type>> found;
  auto home = home_dir();
  if (!home) return {};
  const fs::path projects = *home / ".claude" / "projects";
  std::error_code ec;
  fs::directory_iterator it(projects, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    fs::directory_iterator sit(it->path() / "sessions", ec2);
    if (ec2) continue;
    for (; sit != fs::directory_iterator(); sit.increment(ec2)) {
      if (ec2) break;
      if (sit->path().extension() != ".jsonl") continue;
      std::error_code ec3;
      auto t = fs::last_write_time(sit->path(), ec3);
      found.emplace_back(sit->path(), ec3 ? fs::file_time_type{} : t);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

std::optional<fs::path> get_claude_session_path(std::string_view session_id) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*home / ".claude" / "projects", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path sessions = it->path() / "sessions";
    std::error_code ec2;
    if (!fs::exists(sessions, ec2)) continue;
    fs::directory_iterator sit(sessions, ec2);
    if (ec2) return std::nullopt;
    for (; sit != fs::directory_iterator(); sit.increment(ec2)) {
      if (ec2) break;
      const std::string name = base::utf8_lossy(sit->path().filename().string());
      if (name.find(session_id) != std::string::npos && name.ends_with(".jsonl")) return sit->path();
    }
  }
  return std::nullopt;
}

}  // namespace kivo::agents::events
