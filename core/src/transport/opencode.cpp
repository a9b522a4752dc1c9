#include "core/agents/opencode_transport.hpp"

#include <cctype>
#include <cstdlib>
#include <fmt/core.h>
#include <thread>

#include "base/json_nesting.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/sse.hpp"
#include "base/text.hpp"
#include "common.hpp"
#include "core/harness/command_run.hpp"
#include "core/harness_manager/password_server.hpp"
#include "core/local_peer/local_peer.hpp"

namespace kivo::transport {
using detail::json;
namespace http = base::http;

namespace {
constexpr std::string_view kTarget = "kivo::transport::opencode";

std::optional<std::string> non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::is_valid_utf8(v)) return std::nullopt;
  std::string t(base::trim_unicode(v));
  if (t.empty()) return std::nullopt;
  return t;
}

std::string status_text(int status) {
  const char* reason = "";
  switch (status) {
    case 400: reason = " Bad Request"; break;
    case 401: reason = " Unauthorized"; break;
    case 403: reason = " Forbidden"; break;
    case 404: reason = " Not Found"; break;
    case 409: reason = " Conflict"; break;
    case 500: reason = " Internal Server Error"; break;
    case 502: reason = " Bad Gateway"; break;
    case 503: reason = " Service Unavailable"; break;
    default: break;
  }
  return fmt::format("{}{}", status, reason);
}

bool ok(int s) { return s >= 200 && s <= 299; }

std::string lower(std::string s) { return base::ascii_lower(s); }

// `extract_string`: strings, numbers and booleans give text; anything else moves on.
template <class R>
std::optional<std::string> extract_string_in(const json& v, const R& ptrs) {
  for (auto p : ptrs) {
    const json* x = detail::at_pointer(v, p);
    if (!x) continue;
    if (x->is_string()) return x->get<std::string>();
    if (x->is_number() || x->is_boolean()) return x->dump();
  }
  return std::nullopt;
}
std::optional<std::string> extract_string(const json& v, std::initializer_list<std::string_view> ptrs) {
  return extract_string_in(v, ptrs);
}
template <size_t N>
std::optional<std::string> extract_string(const json& v, const std::string_view (&ptrs)[N]) {
  return extract_string_in(v, ptrs);
}
const json* extract_value(const json& v, std::initializer_list<std::string_view> ptrs) {
  for (auto p : ptrs)
    if (const json* x = detail::at_pointer(v, p)) return x;
  return nullptr;
}

constexpr std::string_view kEventSession[] = {
    "/properties/sessionID", "/properties/sessionId",      "/properties/session_id",      "/sessionID",
    "/sessionId",            "/session_id",                "/properties/part/sessionID", "/properties/part/sessionId",
    "/properties/part/session_id"};
constexpr std::string_view kErrorText[] = {"/properties/error/message", "/properties/error",
                                                                "/properties/message", "/error/message", "/message"};

}  // namespace

namespace opencode_detail {

void SseFramer::feed(std::string_view text, std::vector<Payload>& out) {
  buffer_.append(text);
  size_t pos = 0;
  while (true) {
    const size_t nl = buffer_.find('\n', pos);
    if (nl == std::string::npos) break;
    std::string_view l(buffer_.data() + pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line(l, out);
    pos = nl + 1;
  }
  buffer_.erase(0, pos);
}

void SseFramer::line(std::string_view l, std::vector<Payload>& out) {
  if (l.empty()) {
    if (!data_.empty()) {
      Payload p{event_name_, {}};
      for (size_t i = 0; i < data_.size(); ++i) {
        if (i) p.data += '\n';
        p.data += data_[i];
      }
      data_.clear();
      out.push_back(std::move(p));
    }
    event_name_.reset();
    return;
  }
  if (l.size() >= 6 && l.starts_with("event:")) {
    event_name_ = std::string(base::trim_unicode(l.substr(6)));
  } else if (l.size() >= 5 && l.starts_with("data:")) {
    std::string_view rest = l.substr(5);
    const std::string_view trimmed = base::trim_unicode(rest);
    // Leading white space only: the trailing part stays as sent.
    data_.emplace_back(rest.substr(trimmed.empty() ? rest.size() : size_t(trimmed.data() - rest.data())));
  }
}

std::optional<SseFramer::Payload> SseFramer::finish() {
  if (data_.empty()) return std::nullopt;
  std::vector<Payload> out;
  line("", out);
  return std::move(out.front());
}

namespace {

// What a call works on, as OpenCode's own front end names it, and what kind of work it is.
void describe_call(ToolCallStarted& call, const json* input) {
  const std::string& tool = call.tool_name;
  if (tool == "bash") call.kind = ApprovalKind::Command;
  else if (tool == "edit" || tool == "write" || tool == "patch" || tool == "multiedit") call.kind = ApprovalKind::Edit;
  else if (tool == "read" || tool == "glob" || tool == "grep" || tool == "list") call.kind = ApprovalKind::Read;
  if (!input) return;
  for (std::string_view key : {"command", "filePath", "url", "pattern", "query", "path", "description"})
    if (auto t = detail::member_string(*input, key); t && !base::trim_unicode(*t).empty()) {
      call.target = std::string(base::trim_unicode(*t));
      return;
    }
}

MapResult tool_update(const json& v, const std::optional<std::string>& call_id, std::string name,
                      std::initializer_list<std::string_view> status_ptrs, std::initializer_list<std::string_view> input_ptrs,
                      std::initializer_list<std::string_view> output_ptrs, std::set<std::string>& started) {
  if (!call_id) return {};
  auto status = extract_string(v, status_ptrs);
  if (!status) return {};
  const std::string s = lower(*status);
  if (s == "pending" || s == "running") {
    // A call shows once; again only when it names what it works on after a first update without
    // its input (OpenCode's pending part comes before its arguments).
    const std::string bare = "untargeted:" + *call_id;
    if (started.contains(*call_id) && !started.contains(bare)) return {};
    std::optional<std::string> input;
    const json* x = extract_value(v, input_ptrs);
    if (x) input = detail::compact(*x);
    ToolCallStarted call{std::move(name), *call_id, std::move(input)};
    describe_call(call, x);
    if (started.contains(*call_id) && !call.target) return {};
    started.insert(*call_id);
    if (call.target) started.erase(bare);
    else started.insert(bare);
    return {std::move(call), false};
  }
  if (s == "done" || s == "error" || s == "completed") {
    started.erase(*call_id);
    started.erase("untargeted:" + *call_id);
    std::string output;
    if (auto t = extract_string(v, output_ptrs)) output = *t;
    else if (const json* x = extract_value(v, output_ptrs)) output = detail::compact(*x);
    return {ToolCallCompleted{std::move(name), *call_id, std::move(output), s == "error"}, false};
  }
  return {};
}

// A subagent's name as its session says it: the agent it runs, else the "(@name subagent)" the
// `task` tool puts in the session's title.
std::string subagent_name(const json& info) {
  if (auto agent = detail::member_string(info, "agent"); agent && !base::trim_unicode(*agent).empty())
    return std::string(base::trim_unicode(*agent));
  const std::string title = detail::member_string(info, "title").value_or("");
  const size_t at = title.rfind("(@");
  const size_t end = title.rfind(" subagent)");
  if (at != std::string::npos && end != std::string::npos && end > at + 2) return title.substr(at + 2, end - at - 2);
  return "subagent";
}

MapResult map_own_event(const json& v, const std::string& type, std::set<std::string>& started);

// OpenCode's word that a request of the turn's was answered. Kivo's own answer is known; any other
// is one OpenCode gave itself while the request waited for Kivo's (it rejects a session's other
// waiting requests with the one rejected), which Kivo can no longer give.
MapResult settled_request(const json& v, TurnSessions& sessions) {
  const auto id = extract_string(v, {"/properties/requestID", "/properties/requestId"});
  const auto at = id ? sessions.waiting.find(*id) : sessions.waiting.end();
  if (at == sessions.waiting.end()) return {};
  const std::string session = at->second;
  sessions.waiting.erase(at);
  if (sessions.answered.erase(*id) > 0) return {};
  ApprovalSettled settled{*id, std::nullopt, std::nullopt};
  const auto reply = extract_string(v, {"/properties/reply"});
  if (reply == "reject") {
    settled.decision = ApprovalDecision::Deny;
    if (const auto r = sessions.refused.find(session); r != sessions.refused.end()) settled.along_with = r->second;
  } else if (reply == "once") {
    settled.decision = ApprovalDecision::AllowOnce;
  } else if (reply == "always") {
    settled.decision = ApprovalDecision::AllowAlways;
  }
  return {std::move(settled), false};
}

MapResult map_opencode_event(const json& v, const std::optional<std::string>& event_name, TurnSessions& sessions,
                             std::set<std::string>& started) {
  std::string type;
  if (auto t = detail::member_string(v, "type")) type = *t;
  else if (event_name) type = *event_name;
  if (type.empty()) {
    detail::debug_json(kTarget, "skipping OpenCode event without type", "payload", v);
    return {};
  }
  static const std::set<std::string> quiet = {"session.created",      "session.updated",    "session.deleted",
                                              "message.updated",      "message.removed",    "message.part.removed",
                                              "server.connected",     "server.heartbeat"};
  static const std::set<std::string> known = {"session.idle",     "session.error",     "session.status",
                                              "permission.asked", "permission.updated", "tool_call.created",
                                              "tool_call.updated", "message.part.updated", "message.part.delta"};
  // A session made under one of the turn's (a subagent's, by the `task` tool; a subagent's own
  // subagent) is followed: what it asks and does is the seat's.
  if (type == "session.created" || type == "session.updated") {
    const json* info = detail::at_pointer(v, "/properties/info");
    const auto id = info ? detail::member_string(*info, "id") : std::nullopt;
    const auto parent = info ? detail::first_string(*info, {"/parentID", "/parentId"}) : std::nullopt;
    if (id && parent && *id != sessions.own && !sessions.subagents.contains(*id) &&
        (*parent == sessions.own || sessions.subagents.contains(*parent)))
      sessions.subagents.emplace(*id, subagent_name(*info));
    return {};
  }
  if (quiet.contains(type)) return {};
  if (type == "permission.replied") return settled_request(v, sessions);
  if (!known.contains(type)) {
    if (base::log::enabled(base::log::Level::debug))
      base::log::debug(kTarget, "skipping unsupported OpenCode event event_type={} payload={}", type, detail::compact(v));
    return {};
  }
  auto sid = extract_string(v, kEventSession);
  if (!sid) {
    if (base::log::enabled(base::log::Level::debug))
      base::log::debug(kTarget, "skipping OpenCode event without session ID target_session_id={} payload={}", sessions.own,
                     detail::compact(v));
    return {};
  }
  if (*sid == sessions.own) {
    MapResult m = map_own_event(v, type, started);
    if (auto* asked = m.event ? std::get_if<ApprovalRequested>(&*m.event) : nullptr) {
      if (sessions.deny_ends_turn) asked->deny_group = sessions.own;
      if (!asked->request_id.empty()) sessions.waiting[asked->request_id] = *sid;
    }
    return m;
  }
  const auto sub = sessions.subagents.find(*sid);
  if (sub == sessions.subagents.end()) return {};
  // A subagent's session ends, fails and answers inside the turn: its end is the `task` call's
  // result, and its words are its own, not the seat's reply. Its requests and its tool calls are
  // the seat's, named as the subagent's.
  if (type != "permission.asked" && type != "permission.updated" && type != "tool_call.created" && type != "tool_call.updated" &&
      type != "message.part.updated")
    return {};
  if (type == "message.part.updated" && extract_string(v, {"/properties/part/type"}) != "tool") return {};
  MapResult m = map_own_event(v, type, started);
  if (!m.event) return m;
  const std::string who = "subagent " + sub->second;
  if (auto* asked = std::get_if<ApprovalRequested>(&*m.event)) {
    asked->description = fmt::format("{}: {}", who, asked->description);
    asked->subagent = who;
    if (!asked->request_id.empty()) sessions.waiting[asked->request_id] = *sid;
  } else if (auto* call = std::get_if<ToolCallStarted>(&*m.event)) {
    call->tool_name = fmt::format("{} ({})", call->tool_name, who);
    call->subagent = who;
  }
  else if (auto* done = std::get_if<ToolCallCompleted>(&*m.event)) done->tool_name = fmt::format("{} ({})", done->tool_name, who);
  m.turn_ended = false;
  return m;
}

// One event of a session of the turn, as the seat's own.
MapResult map_own_event(const json& v, const std::string& type, std::set<std::string>& started) {
  if (type == "session.idle") return {Completed{}, true};
  if (type == "session.error") {
    // The program's reason is in the error's data; its name says what kind it is.
    auto text = extract_string(v, {"/properties/error/data/message", "/properties/error/message", "/properties/error/name"});
    if (!text) text = extract_string(v, kErrorText);
    const json* again = detail::at_pointer(v, "/properties/error/data/isRetryable");
    return {Error{text.value_or("OpenCode session error"), again && again->is_boolean() && again->get<bool>()}, true};
  }
  if (type == "session.status" && detail::at_pointer(v, "/properties/status/type")) {
    const auto st = extract_string(v, {"/properties/status/type"}).value_or("");
    if (st == "idle") return {Completed{}, true};
    if (st == "retry") {
      std::string text = extract_string(v, {"/properties/status/message"}).value_or("the model call failed");
      if (auto attempt = extract_string(v, {"/properties/status/attempt"})) text += fmt::format(" (attempt {})", *attempt);
      return {Error{std::move(text), true, true}, false};
    }
    return {};
  }
  if (type == "session.status") {
    auto st = extract_string(v, {"/properties/status", "/status"});
    if (!st) return {};
    const std::string s = lower(*st);
    if (s == "idle" || s == "completed") return {Completed{}, true};
    if (s == "error" || s == "failed") return {Error{extract_string(v, kErrorText).value_or("OpenCode session failed"), false}, true};
    return {};
  }
  if (type == "permission.asked" || type == "permission.updated") {
    ApprovalRequested asked;
    asked.request_id = extract_string(v, {"/properties/id"}).value_or("");
    asked.tool_name = extract_string(v, {"/properties/permission", "/properties/type"}).value_or("permission");
    std::vector<std::string> patterns;
    if (const json* ps = detail::at_pointer(v, "/properties/patterns"); ps && ps->is_array())
      for (const auto& p : *ps)
        if (p.is_string()) patterns.push_back(p.get<std::string>());
    std::string shown;
    for (const auto& p : patterns) shown += (shown.empty() ? "" : ", ") + p;
    asked.command = extract_string(v, {"/properties/metadata/command"});
    if (!asked.command && asked.tool_name == "bash" && !shown.empty()) asked.command = shown;
    asked.path = extract_string(v, {"/properties/metadata/filepath", "/properties/metadata/filePath", "/properties/metadata/path"});
    // Its file kinds name the files they reach, one pattern each, every one judged; any other kind
    // (a fetch, a sub-agent, a folder outside) is only shown by its patterns.
    if (asked.tool_name == "bash") {
      asked.kind = ApprovalKind::Command;
    } else if (asked.tool_name == "edit" || asked.tool_name == "read") {
      asked.kind = asked.tool_name == "edit" ? ApprovalKind::Edit : ApprovalKind::Read;
      for (const auto& p : patterns) {
        if (p == asked.path) continue;
        if (asked.path) asked.other_paths.push_back(p);
        else asked.path = p;
      }
    } else if (asked.tool_name == "webfetch") {
      // A fetch reaches the host of its address (metadata.url, below), not a file: its address
      // read as a path would take "https://evil.example/../example.org/a" for example.org's.
    } else if (!asked.path && !patterns.empty()) {
      asked.path = patterns.front();
      asked.other_paths.assign(patterns.begin() + 1, patterns.end());
    }
    if (auto url = extract_string(v, {"/properties/metadata/url"})) asked.host = detail::url_host(*url);
    if (asked.tool_name == "edit") asked.diff = extract_string(v, {"/properties/metadata/diff"});
    asked.reason = extract_string(v, {"/properties/metadata/description", "/properties/title"});
    asked.choices = {ApprovalDecision::AllowOnce, ApprovalDecision::AllowAlways, ApprovalDecision::Deny};
    if (const json* always = detail::at_pointer(v, "/properties/always"); always && always->is_array() && always->empty())
      asked.choices = {ApprovalDecision::AllowOnce, ApprovalDecision::Deny};
    asked.description = shown.empty() ? asked.tool_name : fmt::format("{}: {}", asked.tool_name, shown);
    asked.tool_call_id = extract_string(v, {"/properties/tool/callID", "/properties/callID"});
    return {std::move(asked), false};
  }
  static constexpr std::string_view kCallId[] = {"/properties/callID", "/properties/callId", "/properties/id",
                                                               "/callID",            "/callId",            "/id"};
  static constexpr std::string_view kToolName[] = {"/properties/name", "/properties/tool", "/name", "/tool"};
  if (type == "tool_call.created") {
    auto id = extract_string(v, kCallId);
    if (!id) return {};
    started.insert(*id);
    std::optional<std::string> input;
    const json* x = extract_value(v, {"/properties/input", "/properties/arguments", "/properties/state/input"});
    if (x) input = detail::compact(*x);
    ToolCallStarted call{extract_string(v, kToolName).value_or("tool"), *id, std::move(input)};
    describe_call(call, x);
    return {std::move(call), false};
  }
  if (type == "tool_call.updated") {
    return tool_update(v, extract_string(v, kCallId), extract_string(v, kToolName).value_or("tool"),
                       {"/properties/state/status", "/properties/status", "/status"},
                       {"/properties/state/input", "/properties/input", "/properties/arguments"},
                       {"/properties/state/output", "/properties/state/error", "/properties/output", "/properties/error"}, started);
  }
  if (type == "message.part.delta") {
    // Current servers stream a part's text as deltas of its "text" field; a reasoning part's
    // deltas are the agent's reasoning, not its reply.
    auto delta = extract_string(v, {"/properties/delta"});
    if (!delta || delta->empty() || extract_string(v, {"/properties/field"}).value_or("text") != "text") return {};
    const auto part = extract_string(v, {"/properties/partID", "/properties/partId"});
    if (part && started.contains("reasoning:" + *part)) return {ReasoningContent{*delta}, false};
    return {TextDelta{*delta}, false};
  }
  // message.part.updated
  if (const json* pt = detail::at_pointer(v, "/properties/part/type"); pt && pt->is_string() && *pt == "reasoning") {
    if (auto id = extract_string(v, {"/properties/part/id"})) started.insert("reasoning:" + *id);
  }
  if (auto delta = extract_string(v, {"/properties/delta"}); delta && !delta->empty()) return {TextDelta{*delta}, false};
  if (const json* pt = detail::at_pointer(v, "/properties/part/type"); pt && pt->is_string() && *pt == "tool") {
    return tool_update(
        v,
        extract_string(v, {"/properties/part/callID", "/properties/part/callId", "/properties/part/id", "/properties/callID",
                           "/properties/callId"}),
        extract_string(v, {"/properties/part/tool", "/properties/part/name"}).value_or("tool"),
        {"/properties/part/state/status", "/properties/state/status", "/properties/status"},
        {"/properties/part/state/input", "/properties/part/input", "/properties/input"},
        {"/properties/part/state/output", "/properties/part/state/error", "/properties/output", "/properties/error"}, started);
  }
  return {};
}

}  // namespace

MapResult map_sse_payload(std::string_view payload, const std::optional<std::string>& event_name, TurnSessions& sessions,
                          std::set<std::string>& started) {
  const auto t = base::trim_unicode(payload);
  if (t.empty()) return {};
  if (t == "[DONE]") return {std::nullopt, true};
  json v;
  try {
    v = base::json::parse_outside<json>(payload);
  } catch (const std::exception& e) {
    return {Error{fmt::format("invalid OpenCode SSE JSON payload: {}", e.what()), false}, true};
  }
  return map_opencode_event(v, event_name, sessions, started);
}

TransportResult<std::vector<std::pair<std::string, json>>> mcp_servers_of(std::string_view config) {
  json doc;
  try {
    doc = base::json::parse_outside<json>(config);
  } catch (const std::exception& e) {
    return transport_fail(fmt::format("invalid harness MCP configuration: {}", e.what()));
  }
  const json* servers = doc.is_object() ? detail::at_pointer(doc, "/mcpServers") : nullptr;
  if (!servers || !servers->is_object()) return transport_fail("invalid harness MCP configuration: no \"mcpServers\" object");
  // Only text values: OpenCode refuses the whole server otherwise.
  const auto texts = [](const json* v) {
    json out = json::object();
    if (v && v->is_object())
      for (auto it = v->begin(); it != v->end(); ++it)
        if (it->is_string()) out[it.key()] = *it;
    return out;
  };
  std::vector<std::pair<std::string, json>> out;
  for (auto it = servers->begin(); it != servers->end(); ++it) {
    const json& entry = *it;
    const auto type = entry.is_object() ? extract_string(entry, {"/type"}) : std::nullopt;
    json server = json::object();
    if (type == "http" && extract_string(entry, {"/url"})) {
      server["type"] = "remote";
      server["url"] = *extract_string(entry, {"/url"});
      server["headers"] = texts(detail::at_pointer(entry, "/headers"));
      server["oauth"] = false;
    } else if (type == "stdio" && extract_string(entry, {"/command"})) {
      json command = json::array({*extract_string(entry, {"/command"})});
      if (const json* args = detail::at_pointer(entry, "/args"); args && args->is_array())
        for (const auto& a : *args)
          if (a.is_string()) command.push_back(a);
      server["type"] = "local";
      server["command"] = std::move(command);
      server["environment"] = texts(detail::at_pointer(entry, "/env"));
    } else {
      base::log::warn(kTarget, "MCP server entry not given to OpenCode (neither http nor stdio) name={}", it.key());
      continue;
    }
    out.emplace_back(it.key(), std::move(server));
  }
  return out;
}

std::string party_server_name(const std::optional<std::string>& participant_id) {
  if (!participant_id || participant_id->empty()) return "party";
  std::string name = "party_";
  for (const char c : *participant_id) name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  return name;
}

}  // namespace opencode_detail

namespace {

// Reads the event body on its own thread and sends the turn's events into a channel; fires the
// completion signal when it finishes.
class OpenCodeEventStream final : public EventStream {
 public:
  OpenCodeEventStream(std::shared_ptr<opencode_detail::SharedSessions> sessions, http::Response body, base::OneShotSender<bool> done)
      : rx_() {
    auto [tx, rx] = base::make_channel<TransportEvent>();
    rx_ = std::move(rx);
    thread_ = std::jthread([sessions = std::move(sessions), body = std::move(body), done = std::move(done),
                            tx = std::move(tx)](std::stop_token stop) mutable {
      run(stop, *sessions, body, tx, done);
      tx.reset();
      done.send(true);
    });
  }
  ~OpenCodeEventStream() override {
    thread_.request_stop();
    rx_.reset();
  }
  std::expected<std::optional<TransportEvent>, base::RecvError> next(Millis timeout, std::stop_token stop) override {
    if (finished_) return std::optional<TransportEvent>{};
    auto r = rx_.recv(timeout, stop);
    if (!r) {
      if (r.error() == base::RecvError::Closed) {
        finished_ = true;
        return std::optional<TransportEvent>{};
      }
      return std::unexpected(r.error());
    }
    return std::optional<TransportEvent>(std::move(*r));
  }

  static void run(std::stop_token stop, opencode_detail::SharedSessions& sessions, http::Response& body, base::Sender<TransportEvent>& tx,
                  base::OneShotSender<bool>& done) {
    // The turn is over before its last event is seen: a caller acting on that event (an interrupt
    // right after the reply) must find it finished.
    auto end_turn = [&](TransportEvent e) {
      done.send(true);
      tx.try_send(std::move(e));
    };
    opencode_detail::SseFramer framer;
    std::set<std::string> started;
    std::vector<opencode_detail::SseFramer::Payload> payloads;
    std::string pending;  // bytes of a character cut by a chunk boundary
    auto deliver = [&](const opencode_detail::SseFramer::Payload& p) {
      opencode_detail::MapResult m;
      {
        std::lock_guard l(sessions.mu);
        m = opencode_detail::map_sse_payload(p.data, p.event_name, sessions.sessions, started);
      }
      if (m.turn_ended && m.event) end_turn(*m.event);
      else if (m.event) tx.try_send(*m.event);
      return m.turn_ended;
    };
    while (!stop.stop_requested()) {
      auto chunk = body.next_chunk(stop);
      if (!chunk) {
        if (chunk.error().is_cancelled()) return;
        end_turn(TransportEvent{Error{fmt::format("OpenCode SSE stream read error: {}", chunk.error().to_string()), false}});
        return;
      }
      if (!*chunk) {
        if (auto last = framer.finish(); last && deliver(*last)) return;
        end_turn(TransportEvent{Error{"OpenCode SSE stream ended before session.idle", false}});
        return;
      }
      pending += **chunk;
      const size_t cut = harness::complete_utf8_prefix(pending);
      const std::string_view text(pending.data(), cut);
      if (auto bad = base::sse::utf8_error(text)) {
        end_turn(TransportEvent{Error{fmt::format("invalid UTF-8 in OpenCode SSE stream: {}", *bad), false}});
        return;
      }
      payloads.clear();
      framer.feed(text, payloads);
      pending.erase(0, cut);
      for (const auto& p : payloads)
        if (deliver(p)) return;
    }
  }

 private:
  base::Receiver<TransportEvent> rx_;
  std::jthread thread_;
  bool finished_ = false;
};

}  // namespace

TransportResult<std::unique_ptr<OpenCodeTransport>> OpenCodeTransport::create(const db::HarnessDefinition& d,
                                                                              TransportLimits limits,
                                                                              std::shared_ptr<HarnessConnections> connections) {
  if (!d.transport_config) return transport_fail(fmt::format("opencode harness '{}' missing transport_config", d.id));
  const std::string host(base::trim_unicode(d.transport_config->host));
  if (host.empty()) return transport_fail(fmt::format("opencode harness '{}' has empty host", d.id));
  if (!d.transport_config->port) return transport_fail(fmt::format("opencode harness '{}' missing port", d.id));
  const int32_t port = *d.transport_config->port;
  if (port < 0 || port > 65535) return transport_fail(fmt::format("opencode harness '{}' has invalid port '{}'", d.id, port));
  std::unique_ptr<OpenCodeTransport> t(new OpenCodeTransport());
  t->username_ = non_empty_env("OPENCODE_SERVER_USERNAME");
  t->password_ = non_empty_env("OPENCODE_SERVER_PASSWORD");
  if (t->password_ && !t->username_) t->username_ = "opencode";
  t->harness_id_ = d.id;
  t->connections_ = std::move(connections);
  t->launchable_ = d.transport_config->launch_command && !base::trim_unicode(*d.transport_config->launch_command).empty();
  t->loopback_ = base::http::is_loopback_host(host);
  if (t->username_ && !t->loopback_)
    base::log::warn(kTarget, "not sending OpenCode credentials to non-loopback host harness_id={} host={}", d.id, host);
  t->base_url_ = fmt::format("http://{}:{}", host, port);
  t->host_ = host;
  t->port_ = port;
  t->limits_ = limits;
  http::Options opts;
  opts.connect_timeout = limits.http_request;
  opts.ignore_proxy_environment = t->loopback_;
  // Whoever listens first on a loopback port gets what is sent there (the server's password, the
  // turns): only the user's own server is spoken to.
  opts.check_peer = [host, port](int fd) {
    return local_peer::listener_refusal(fd, host, port, "Stop it, or give OpenCode another port in Attic > Harness");
  };
  t->client_ = std::make_unique<http::Client>(opts);
  t->answer_client_ = std::make_unique<http::Client>(opts);
  return t;
}

OpenCodeTransport::~OpenCodeTransport() = default;

http::Request OpenCodeTransport::authed(http::Request r) const {
  if (username_ && loopback_)
    r.headers.push_back({"Authorization", "Basic " + base::base64_encode(*username_ + ":" + password_.value_or(""))});
  if (!r.body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  // Percent-encoded, as OpenCode's own client sends it.
  if (directory_) r.headers.push_back({"x-opencode-directory", http::percent_encode(*directory_)});
  if (!r.total_timeout) r.total_timeout = limits_.http_request;
  return r;
}

TransportResult<void> OpenCodeTransport::reach_server(std::stop_token stop) {
  if (!loopback_) return {};
  if (connections_) {
    auto credentials = connections_->server_credentials(harness_id_);
    if (!credentials)
      return transport_fail(fmt::format("OpenCode's server password for '{}' could not be read: {}", harness_id_, credentials.error()));
    if (*credentials) {
      username_ = std::move((*credentials)->username);
      password_ = std::move((*credentials)->password);
    }
  }
  // A server started with the password answers 401 to a request without it; one that answers is
  // open to every user of this machine, so it is not the server the password is for, and it gets
  // nothing more: not the password, not a session, not the prompt.
  if (password_) {
    http::Request bare{"GET", base_url_ + "/global/health"};
    bare.total_timeout = limits_.http_request;
    auto h = client_->fetch(std::move(bare), stop);
    if (h && ok(h->status)) {
      base::log::warn(kTarget, "refusing an OpenCode server that answers without its password harness_id={} url={}", harness_id_, base_url_);
      return transport_fail(harness_manager::open_password_server_text(host_, port_, launchable_ && connections_));
    }
    // A listener that is not the user's is sent nothing more, and no server is started over it.
    if (!h && h.error().refused) return transport_fail(h.error().to_string());
  }
  if (!connections_ || !launchable_ || stop.stop_requested()) return {};
  if (auto started = connections_->start_server(harness_id_); !started)
    return transport_fail(fmt::format("OpenCode's server for '{}' could not be started: {}", harness_id_, started.error()));
  return {};
}

bool OpenCodeTransport::turn_finished() {
  if (!active_invocation_) return true;
  auto r = active_invocation_->try_recv();
  return r || r.error() == base::RecvError::Closed;
}

TransportResult<std::unique_ptr<EventStream>> OpenCodeTransport::invoke(TransportRequest request, std::stop_token stop) {
  // The previous turn's stream must be done first; its session goes with it.
  if (active_invocation_) {
    auto r = active_invocation_->recv(limits_.hand_back, stop);
    if (!r && r.error() != base::RecvError::Closed)
      return transport_fail(fmt::format("OpenCode previous turn still running for '{}': {}", harness_id_, base::to_string(r.error())));
    active_invocation_.reset();
  }
  if (session_id_) {
    (void)delete_session(*session_id_);
    session_id_.reset();
  }
  if (auto reached = reach_server(stop); !reached) return std::unexpected(reached.error());
  {
    auto h = client_->fetch(authed({"GET", base_url_ + "/global/health"}), stop);
    if (!h && h.error().refused) return transport_fail(h.error().to_string());
    // A server Kivo cannot start: a user who meets this needs the command that does, protected.
    if (!h)
      return transport_fail(fmt::format("failed OpenCode health check for '{}': {}. Start the OpenCode server with: opencode serve --port {}, "
                                        "with OPENCODE_SERVER_PASSWORD set for it and for Kivo (without it any user of this machine can "
                                        "use it)",
                                        harness_id_, h.error().to_string(), port_));
    if (h->status == 401 && sends_auth())
      return transport_fail(fmt::format("The OpenCode server on port {} refused Kivo's password: it was started by someone else, not by "
                                        "Kivo. Stop it and Kivo starts its own, or give OpenCode another port in Attic > Harness",
                                        port_));
    if (!ok(h->status))
      return transport_fail(fmt::format("OpenCode health check failed for '{}' ({}): {}", harness_id_, status_text(h->status), h->body));
    json v;
    try {
      v = base::json::parse_outside<json>(h->body);
    } catch (const std::exception& e) {
      return transport_fail(fmt::format("OpenCode health response parse failed for '{}': {}", harness_id_, e.what()));
    }
    const json* healthy = v.is_object() ? detail::at_pointer(v, "/healthy") : nullptr;
    if (!healthy || !healthy->is_boolean() || !healthy->get<bool>())
      return transport_fail(fmt::format("OpenCode server for '{}' reported unhealthy state: {}", harness_id_, detail::compact(v)));
  }
  disconnect_mcp_servers();
  directory_.reset();
  if (request.working_directory && !base::trim_unicode(*request.working_directory).empty()) directory_ = *request.working_directory;
  if (request.mcp_config) {
    if (auto added = add_mcp_servers(*request.mcp_config, request.participant_id, stop); !added) {
      disconnect_mcp_servers();
      return std::unexpected(added.error());
    }
  }
  // Whether a refusal among other waiting requests ends the turn, as the server is configured; not
  // known (and not said) when it does not tell.
  bool deny_ends_turn = false;
  if (auto c = client_->fetch(authed({"GET", base_url_ + "/config"}), stop); c && ok(c->status)) {
    const json config = base::json::parse_outside<json>(c->body, false);
    const json* go_on = config.is_object() ? detail::at_pointer(config, "/experimental/continue_loop_on_deny") : nullptr;
    deny_ends_turn = config.is_object() && !(go_on && go_on->is_boolean() && go_on->get<bool>());
  }
  std::string sid;
  {
    auto r = client_->fetch(authed({"POST", base_url_ + "/session", {}, "{}"}), stop);
    if (!r) return transport_fail(fmt::format("failed creating OpenCode session for '{}': {}", harness_id_, r.error().to_string()));
    if (!ok(r->status))
      return transport_fail(fmt::format("OpenCode session create failed for '{}' ({}): {}", harness_id_, status_text(r->status), r->body));
    json v;
    try {
      v = base::json::parse_outside<json>(r->body);
    } catch (const std::exception& e) {
      return transport_fail(fmt::format("OpenCode session create response parse failed for '{}': {}", harness_id_, e.what()));
    }
    auto id = extract_string(v, {"/id", "/sessionID", "/sessionId", "/session/id", "/data/id"});
    if (!id)
      return transport_fail(fmt::format("OpenCode session create response missing id for '{}': {}", harness_id_, detail::compact(v)));
    sid = *id;
  }
  http::Request sub = authed({"GET", base_url_ + "/event", {{"Accept", "text/event-stream"}}});
  // The stream runs as long as the turn: only its head is time-limited.
  sub.total_timeout.reset();
  sub.head_timeout = limits_.http_request;
  auto events = client_->send(std::move(sub), stop);
  if (!events) {
    (void)delete_session(sid);
    return transport_fail(fmt::format("failed opening OpenCode SSE stream for '{}': {}", harness_id_, events.error().to_string()));
  }
  if (!ok(events->status())) {
    std::string body = events->read_all(stop).value_or("");
    (void)delete_session(sid);
    return transport_fail(fmt::format("OpenCode SSE subscribe failed for '{}' ({}): {}", harness_id_, status_text(events->status()), body));
  }
  json prompt = json::object();
  prompt["parts"] = json::array({json::object({{"type", "text"}, {"text", request.prompt}})});
  // The seat's model, as the server names a model: its provider's id and the model's.
  if (request.model && request.model_provider && !base::trim_unicode(*request.model).empty() &&
      !base::trim_unicode(*request.model_provider).empty())
    prompt["model"] = json::object({{"providerID", std::string(base::trim_unicode(*request.model_provider))},
                                    {"modelID", std::string(base::trim_unicode(*request.model))}});
  // The party has no way to answer the program's free-form questions: its question tool is
  // switched off for the turn, so that the model never waits on one.
  prompt["tools"] = json::object({{"question", false}});
  auto r = client_->fetch(
      authed({"POST", base_url_ + "/session/" + http::percent_encode(sid) + "/prompt_async", {}, detail::compact(prompt)}), stop);
  if (!r || !ok(r->status)) {
    (void)delete_session(sid);
    if (!r)
      return transport_fail(
          fmt::format("failed sending OpenCode prompt for '{}' session '{}': {}", harness_id_, sid, r.error().to_string()));
    return transport_fail(
        fmt::format("OpenCode prompt_async failed for '{}' session '{}' ({}) : {}", harness_id_, sid, status_text(r->status), r->body));
  }
  session_id_ = sid;
  sessions_ = std::make_shared<opencode_detail::SharedSessions>();
  sessions_->sessions.own = sid;
  sessions_->sessions.deny_ends_turn = deny_ends_turn;
  auto [done_tx, done_rx] = base::make_oneshot<bool>();
  active_invocation_ = std::move(done_rx);
  return std::unique_ptr<EventStream>(std::make_unique<OpenCodeEventStream>(sessions_, std::move(*events), std::move(done_tx)));
}

TransportResult<void> OpenCodeTransport::add_mcp_servers(const std::string& config, const std::optional<std::string>& participant_id,
                                                         std::stop_token stop) {
  auto servers = opencode_detail::mcp_servers_of(config);
  if (!servers) return std::unexpected(servers.error());
  for (auto& [name, server] : *servers) {
    if (name == "party") name = opencode_detail::party_server_name(participant_id);
    json body = json::object();
    body["name"] = name;
    body["config"] = std::move(server);
    auto r = client_->fetch(authed({"POST", base_url_ + "/mcp", {}, detail::compact(body)}), stop);
    if (!r)
      return transport_fail(fmt::format("failed adding MCP server '{}' to OpenCode for '{}': {}", name, harness_id_, r.error().to_string()));
    mcp_servers_.push_back(name);
    if (!ok(r->status))
      return transport_fail(
          fmt::format("OpenCode MCP server add failed for '{}' server '{}' ({}): {}", harness_id_, name, status_text(r->status), r->body));
  }
  return {};
}

// The servers of the last turn are disconnected: the party server's token is revoked with the
// turn, and OpenCode should not keep calling a server that refuses it.
void OpenCodeTransport::disconnect_mcp_servers() {
  for (const auto& name : mcp_servers_) {
    auto r = client_->fetch(authed({"POST", base_url_ + "/mcp/" + http::percent_encode(name) + "/disconnect", {}, "{}"}));
    if (!r || (!ok(r->status) && r->status != 404))
      base::log::warn(kTarget, "OpenCode MCP server not disconnected harness_id={} server={} error={}", harness_id_, name,
                      r ? status_text(r->status) : r.error().to_string());
  }
  mcp_servers_.clear();
}

TransportResult<void> OpenCodeTransport::abort_session(const std::string& id) {
  auto r = client_->fetch(authed({"POST", base_url_ + "/session/" + http::percent_encode(id) + "/abort", {}, "{}"}));
  if (!r) return transport_fail(fmt::format("failed aborting OpenCode session '{}' for '{}': {}", id, harness_id_, r.error().to_string()));
  if (!ok(r->status) && r->status != 404 && r->status != 409)
    return transport_fail(
        fmt::format("OpenCode abort failed for '{}' session '{}' ({}) : {}", harness_id_, id, status_text(r->status), r->body));
  return {};
}

TransportResult<void> OpenCodeTransport::delete_session(const std::string& id) {
  auto r = client_->fetch(authed({"DELETE", base_url_ + "/session/" + http::percent_encode(id), {}, "{}"}));
  if (!r) return transport_fail(fmt::format("failed deleting OpenCode session '{}' for '{}': {}", id, harness_id_, r.error().to_string()));
  if (!ok(r->status) && r->status != 404)
    return transport_fail(
        fmt::format("OpenCode session delete failed for '{}' session '{}' ({}) : {}", harness_id_, id, status_text(r->status), r->body));
  return {};
}

TransportResult<void> OpenCodeTransport::answer_approval(const std::string& request_id, ApprovalDecision decision) {
  const bool allow = decision == ApprovalDecision::AllowOnce || decision == ApprovalDecision::AllowAlways || decision == ApprovalDecision::AllowRule;
  // "Allow always" is Kivo's own grant, of the exact subject its card names; OpenCode's "always"
  // would add the request's `always` patterns (a command's prefix, "*" for an edit), wider than
  // the card. So OpenCode is answered once, and Kivo's grant answers the requests that follow.
  const char* reply = allow ? "once" : "reject";
  // Noted before it goes: OpenCode's word that the request was answered may come before its reply.
  if (sessions_) {
    std::lock_guard l(sessions_->mu);
    auto& turn = sessions_->sessions;
    if (const auto at = turn.waiting.find(request_id); at != turn.waiting.end()) {
      turn.answered.insert(request_id);
      if (!allow) turn.refused[at->second] = request_id;
    }
  }
  json body = json::object({{"reply", reply}});
  if (!allow) body["message"] = "The user refused this.";
  auto r = answer_client_->fetch(
      authed({"POST", base_url_ + "/permission/" + http::percent_encode(request_id) + "/reply", {}, detail::compact(body)}));
  if (!r) return transport_fail(fmt::format("failed answering OpenCode's request '{}': {}", request_id, r.error().to_string()));
  if (!ok(r->status)) return transport_fail(fmt::format("OpenCode refused the answer to '{}' ({}): {}", request_id, status_text(r->status), r->body));
  return {};
}

TransportResult<void> OpenCodeTransport::interrupt() {
  // A finished turn needs no abort.
  if (!session_id_ || turn_finished()) return {};
  auto aborted = abort_session(*session_id_);
  if (aborted) abort_subagents();
  // The server Kivo launched was ended by Kivo (it quits): the turn, its subagents and its
  // commands went with it, so it was stopped, however the abort met the closing server.
  else if (server_ended()) return {};
  return aborted;
}

bool OpenCodeTransport::server_ended() {
  if (!server_ended_ && connections_ && launchable_) server_ended_ = connections_->ended_launched_server(harness_id_);
  return server_ended_;
}

// The seat's session's abort ends its subagents' too (their `task` calls are cut); one that still
// runs on (a subagent started in the background) is aborted after it. Only after the seat's abort
// was taken, and until one fails: a server that did not take one takes none of the others, and
// each would cost the stop another wait for its answer.
void OpenCodeTransport::abort_subagents() {
  if (!sessions_) return;
  std::vector<std::string> ids;
  {
    std::lock_guard l(sessions_->mu);
    for (const auto& [id, name] : sessions_->sessions.subagents) ids.push_back(id);
  }
  for (const auto& id : ids)
    if (auto r = abort_session(id); !r) {
      base::log::warn(kTarget, "OpenCode subagent session not aborted harness_id={} error={}", harness_id_, r.error().message);
      return;
    }
}

TransportResult<void> OpenCodeTransport::shutdown() {
  // A server Kivo ended has nothing left to be told.
  if (server_ended()) {
    session_id_.reset();
    mcp_servers_.clear();
  }
  if (session_id_) {
    const std::string id = std::move(*session_id_);
    session_id_.reset();
    if (!turn_finished() && abort_session(id)) abort_subagents();
    // Deleting the seat's session deletes its subagents' with it.
    (void)delete_session(id);
  }
  sessions_.reset();
  active_invocation_.reset();
  disconnect_mcp_servers();
  return {};
}

}  // namespace kivo::transport
