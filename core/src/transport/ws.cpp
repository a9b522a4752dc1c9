#include "core/agents/ws_transports.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <fmt/core.h>
#include <functional>
#include <mutex>

#include "base/json_nesting.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "common.hpp"

namespace kivo::transport {
using detail::json;

namespace {
constexpr std::string_view kCodexTarget = "kivo::transport::codex";
constexpr std::string_view kClawTarget = "kivo::transport::openclaw";

std::unexpected<TransportError> manager_fail(const std::string& message) { return transport_fail(message); }

std::expected<json, base::RecvError> recv_until(base::Receiver<json>& rx, std::chrono::steady_clock::time_point deadline,
                                                std::stop_token stop) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
  return rx.recv(std::max(left, Millis(0)), std::move(stop));
}

// A stream over a thread or run channel of JSON texts, mapped one message at a time. It hands the
// receiver back when it ends or is destroyed.
class MappedStream final : public EventStream {
 public:
  using Rx = base::Receiver<json>;
  using Mapper = std::function<std::optional<TransportEvent>(const json&)>;
  // What a message gave beyond its first event, yielded before the next message is read.
  using Queued = std::function<std::optional<TransportEvent>()>;
  MappedStream(Rx rx, base::OneShotSender<Rx> back, Mapper map, std::string closed_message, Queued queued = nullptr)
      : rx_(std::move(rx)), back_(std::move(back)), map_(std::move(map)), queued_(std::move(queued)), closed_message_(std::move(closed_message)) {}
  ~MappedStream() override { give_back(); }

  std::expected<std::optional<TransportEvent>, base::RecvError> next(Millis timeout, std::stop_token stop) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (done_ || !rx_) {
        give_back();
        return std::optional<TransportEvent>{};
      }
      if (queued_)
        if (auto e = queued_()) {
          if (is_terminal(*e)) done_ = true;
          return std::optional<TransportEvent>(std::move(*e));
        }
      auto m = recv_until(rx_, deadline, stop);
      if (!m) {
        if (m.error() != base::RecvError::Closed) return std::unexpected(m.error());
        // The registration went away before the turn ended: the connection dropped, or the entry
        // was replaced.
        done_ = true;
        give_back();
        return std::optional<TransportEvent>(Error{closed_message_, false});
      }
      if (auto e = map_(*m)) {
        if (is_terminal(*e)) done_ = true;
        return std::optional<TransportEvent>(std::move(*e));
      }
    }
  }

 private:
  void give_back() {
    if (!rx_) return;
    back_.send(std::move(rx_));
    rx_ = Rx{};
  }
  Rx rx_;
  base::OneShotSender<Rx> back_;
  Mapper map_;
  Queued queued_;
  std::string closed_message_;
  bool done_ = false;
};

template <class Rx>
TransportResult<void> reclaim(std::optional<Rx>& event_rx, std::optional<base::OneShotReceiver<Rx>>& ret, Millis limit,
                              std::stop_token stop, const char* lost_message) {
  if (event_rx || !ret) return {};
  auto back = ret->recv(limit, stop);
  ret.reset();
  if (!back) {
    if (back.error() == base::RecvError::Closed) return transport_fail(lost_message);
    return transport_fail(fmt::format("previous turn stream not returned: {}", base::to_string(back.error())));
  }
  event_rx = std::move(*back);
  return {};
}

std::optional<std::string> jsonrpc_error_message(const json& m) {
  if (!m.is_object()) return std::nullopt;
  auto it = m.find("error");
  if (it == m.end()) return std::nullopt;
  if (auto s = detail::first_string(*it, {"/message"})) return s;
  return detail::compact(*it);
}

// The id member as a number: an unsigned integer, or a text of digits with an optional "+".
std::optional<uint64_t> id_number(const json& m) {
  const json* id = detail::at_pointer(m, "/id");
  if (!id) return std::nullopt;
  return detail::first_u64(*id, {""});
}

}  // namespace

uint64_t next_request_id() {
  static std::atomic<uint64_t> counter{0};
  uint64_t v;
  do v = counter.fetch_add(1) + 1;
  while (v == 0);
  return v;
}

namespace ws_detail {

std::optional<std::string> extract_started_thread_id(const json& m, uint64_t request_id) {
  if (id_number(m) != request_id) return std::nullopt;
  return detail::first_string(m, {"/result/threadId", "/result/thread/id", "/result/thread_id"});
}

json codex_thread_start_params(const TransportRequest& request) {
  json params = json::object();
  auto text = [](const std::optional<std::string>& v) { return v ? std::string(base::trim_unicode(*v)) : std::string(); };
  if (const std::string cwd = text(request.working_directory); !cwd.empty()) params["cwd"] = cwd;
  if (const std::string model = text(request.model); !model.empty()) params["model"] = model;
  if (!request.mcp_config) return params;
  json doc = base::json::parse_outside<json>(*request.mcp_config, false);
  const json* servers = doc.is_discarded() ? nullptr : detail::at_pointer(doc, "/mcpServers");
  if (!servers || !servers->is_object()) {
    base::log::warn(kCodexTarget, "MCP configuration without mcpServers; the thread starts without them");
    return params;
  }
  json out = json::object();
  for (const auto& [name, server] : servers->items()) {
    if (!server.is_object()) continue;
    json entry = json::object();
    if (auto url = detail::member_string(server, "url")) {
      entry["url"] = *url;
      if (auto h = server.find("headers"); h != server.end() && h->is_object()) entry["http_headers"] = *h;
    } else if (auto command = detail::member_string(server, "command")) {
      entry["command"] = *command;
      if (auto a = server.find("args"); a != server.end() && a->is_array()) entry["args"] = *a;
      if (auto e = server.find("env"); e != server.end() && e->is_object()) entry["env"] = *e;
    } else {
      continue;
    }
    entry["default_tools_approval_mode"] = "approve";
    out[name] = std::move(entry);
  }
  if (!out.empty()) params["config"] = json::object({{"mcp_servers", std::move(out)}});
  return params;
}

std::string shown_command(const std::string& command) {
  for (std::string_view shell : {"/bin/bash -lc ", "/usr/bin/bash -lc ", "bash -lc ", "/bin/zsh -lc ", "/usr/bin/zsh -lc ", "zsh -lc ",
                                 "/bin/sh -c ", "sh -c "}) {
    if (!command.starts_with(shell)) continue;
    std::string rest = command.substr(shell.size());
    if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') {
      // Single quotes hold everything as written but a quote, which is written '\''.
      std::string inner = rest.substr(1, rest.size() - 2);
      std::string out;
      for (size_t i = 0; i < inner.size(); ++i) {
        if (inner.compare(i, 4, "'\\''") == 0) {
          out += '\'';
          i += 3;
        } else if (inner[i] == '\'') {
          return command;  // quoted some other way: shown as it stands
        } else {
          out += inner[i];
        }
      }
      return out;
    }
    return rest.find_first_of("'\"\\") == std::string::npos ? rest : command;
  }
  return command;
}

std::optional<std::vector<std::vector<std::string>>> plain_commands(std::string_view script) {
  std::vector<std::vector<std::string>> out(1);
  std::string word;
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) out.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  const auto end_command = [&] {
    end_word();
    if (out.back().empty()) return false;  // an operator with no command before it
    out.emplace_back();
    return true;
  };
  const auto plain = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("@%+=:,./_-^~").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\n' || c == ';') {
      if (!in_word && out.back().empty()) continue;  // blank lines, a trailing ";"
      if (!end_command()) return std::nullopt;
    } else if (c == '&' || c == '|') {
      const bool twice = i + 1 < script.size() && script[i + 1] == c;
      if (c == '&' && !twice) return std::nullopt;  // a command sent to the background
      if (twice) ++i;
      if (!end_command()) return std::nullopt;
    } else if (c == '\'') {
      const size_t close = script.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(script.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '"') {
      const size_t close = script.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = script.substr(i + 1, close - i - 1);
      if (inner.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
      word.append(inner);
      in_word = true;
      i = close;
    } else if (plain(c)) {
      word += c;
      in_word = true;
    } else {
      return std::nullopt;
    }
  }
  end_word();
  if (out.back().empty()) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {
// Whether a prefix rule of one of `prefixes` matches a command's words, as Codex matches them.
bool matched_by_rule(const std::vector<std::string>& words, const std::vector<std::vector<std::string>>& prefixes) {
  return std::ranges::any_of(prefixes, [&](const auto& prefix) {
    return !prefix.empty() && words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
  });
}
}  // namespace

std::vector<std::string> left_by_rule(const std::string& command, const std::vector<std::vector<std::string>>& prefixes) {
  const std::string script = shown_command(command);
  // A command Codex runs as it stands, not through its shell: judged whole.
  if (script == command) return {};
  const auto commands = plain_commands(script);
  if (!commands) return {};
  std::vector<std::string> left;
  for (const auto& words : *commands)
    if (!matched_by_rule(words, prefixes)) left.push_back(base::shell_join(words));
  return left;
}

bool matches_a_rule(const std::string& command, const std::vector<std::vector<std::string>>& prefixes) {
  // A script's plain commands, or the words of a command run as it stands (Codex gives its
  // argument list joined as a shell would quote it).
  const auto commands = plain_commands(shown_command(command));
  return commands && std::ranges::any_of(*commands, [&](const auto& words) { return matched_by_rule(words, prefixes); });
}

std::optional<TransportEvent> map_codex_message(const json& m) {
  if (auto err = jsonrpc_error_message(m)) return Error{*err, false};
  auto method = detail::member_string(m, "method");
  if (!method) {
    detail::debug_json(kCodexTarget, "skipping codex message without method", "message", m);
    return std::nullopt;
  }
  if (*method == "error") {
    // The program reports a failed model call; when it will try again the turn goes on.
    std::string text = detail::first_string(m, {"/params/error/message"}).value_or("Codex reported an error");
    if (auto more = detail::first_string(m, {"/params/error/additionalDetails"}); more && !more->empty()) text += fmt::format(" ({})", *more);
    const json* retry = detail::at_pointer(m, "/params/willRetry");
    const bool again = retry && retry->is_boolean() && retry->get<bool>();
    return Error{std::move(text), again, again};
  }
  if (*method == "turn/completed") {
    const auto status = detail::first_string(m, {"/params/turn/status"});
    if (status == "failed" || status == "interrupted") {
      auto text = detail::first_string(m, {"/params/turn/error/message"});
      if (auto more = detail::first_string(m, {"/params/turn/error/additionalDetails"}); text && more && !more->empty())
        *text += fmt::format(" ({})", *more);
      return Error{text.value_or(status == "failed" ? "Codex ended the turn as failed" : "Codex interrupted the turn"), false};
    }
    TransportStats s;
    s.duration_ms = detail::first_u64(m, {"/params/turn/durationMs"});
    if (!s.duration_ms) return Completed{};
    return Completed{s};
  }
  if (*method == "item/agentMessage/delta") {
    if (auto t = detail::first_string(m, {"/params/delta", "/params/delta/text"})) return TextDelta{*t};
    base::log::debug(kCodexTarget, "agent message delta missing text");
    return std::nullopt;
  }
  if (*method == "item/reasoning/summaryTextDelta" || *method == "item/reasoning/textDelta") {
    if (auto t = detail::first_string(m, {"/params/delta", "/params/delta/text"})) return ReasoningContent{*t};
    base::log::debug(kCodexTarget, "reasoning summary delta missing text");
    return std::nullopt;
  }
  if (*method == "item/started" || *method == "item/completed") {
    const bool started = *method == "item/started";
    const json* item = detail::at_pointer(m, "/params/item");
    if (!item) {
      base::log::debug(kCodexTarget, "{} missing params.item", *method);
      return std::nullopt;
    }
    const auto type = detail::member_string(*item, "type");
    if (type == "commandExecution") {
      auto id = detail::member_string(*item, "id");
      if (!id) {
        if (started) base::log::debug(kCodexTarget, "commandExecution item missing id");
        else base::log::debug(kCodexTarget, "completed commandExecution item missing id");
        return std::nullopt;
      }
      const auto command = detail::member_string(*item, "command");
      std::string name = command.value_or("command_execution");
      if (started) {
        std::optional<std::string> input;
        if (auto it = item->find("input"); it != item->end()) input = detail::compact(*it);
        ToolCallStarted call{std::move(name), *id, std::move(input)};
        call.kind = ApprovalKind::Command;
        if (command) call.target = shown_command(*command);
        return call;
      }
      std::string output;
      if (auto o = detail::member_string(*item, "aggregatedOutput")) output = *o;
      else if (auto o2 = detail::member_string(*item, "aggregated_output")) output = *o2;
      else if (auto it = item->find("output"); it != item->end()) output = detail::compact(*it);
      const auto status = detail::member_string(*item, "status");
      const auto exit = detail::first_u64(*item, {"/exitCode"});
      const bool failed = status == "failed" || status == "declined" || (exit && *exit != 0);
      return ToolCallCompleted{std::move(name), *id, std::move(output), failed};
    }
    if (type == "mcpToolCall") {
      auto id = detail::member_string(*item, "id");
      if (!id) return std::nullopt;
      const std::string name =
          fmt::format("{}/{}", detail::member_string(*item, "server").value_or("mcp"), detail::member_string(*item, "tool").value_or("tool"));
      if (started) {
        std::optional<std::string> input;
        if (auto it = item->find("arguments"); it != item->end()) input = detail::compact(*it);
        return ToolCallStarted{name, *id, std::move(input)};
      }
      std::string output;
      if (auto e = detail::first_string(*item, {"/error/message"})) output = *e;
      else if (auto it = item->find("result"); it != item->end() && !it->is_null()) output = detail::compact(*it);
      return ToolCallCompleted{name, *id, std::move(output)};
    }
    if (!started) return std::nullopt;
    if (type == "fileChange") {
      std::string path = detail::first_string(*item, {"/path", "/changes/0/path"}).value_or("[unknown path]");
      return FileEdit{std::move(path), detail::first_string(*item, {"/description", "/changes/0/kind"})};
    }
    if (type == "reasoning") {
      std::string text;
      if (auto t = detail::member_string(*item, "text")) text = *t;
      else if (auto t2 = detail::first_string(m, {"/params/delta/text"})) text = *t2;
      if (!text.empty()) return ReasoningContent{std::move(text)};
      base::log::debug(kCodexTarget, "reasoning item missing text");
    }
    return std::nullopt;
  }
  base::log::debug(kCodexTarget, "skipping unknown codex method method={}", *method);
  return std::nullopt;
}

namespace {

using D = ApprovalDecision;

// The program's answer words for a decision it offers as a plain word.
std::optional<D> codex_decision(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& t = v.get_ref<const std::string&>();
  if (t == "accept") return D::AllowOnce;
  if (t == "acceptForSession") return D::AllowAlways;
  if (t == "decline") return D::Deny;
  if (t == "cancel") return D::DenyAndStop;
  return std::nullopt;
}

// "Allow always" is Kivo's own grant, kept for the next requests: the program is answered for this
// one request only, as every other program is, never with its own session-wide approval.
const char* codex_word(D d) {
  switch (d) {
    case D::AllowOnce: return "accept";
    case D::AllowAlways: return "accept";
    case D::Deny: return "decline";
    case D::DenyAndStop: return "cancel";
    case D::AllowRule: return "accept";
  }
  return "decline";
}

// A decision Kivo cannot give, in the program's words: "applyNetworkPolicyAmendment: allow
// api.example.com".
std::string codex_unexpressed(const json& d) {
  if (d.is_string()) return d.get<std::string>();
  if (!d.is_object() || d.empty()) return detail::compact(d);
  const auto& [key, value] = *d.items().begin();
  if (const json* a = detail::at_pointer(value, "/network_policy_amendment"); a && a->is_object())
    return fmt::format("{}: {} {}", key, detail::member_string(*a, "action").value_or("?"), detail::member_string(*a, "host").value_or("?"));
  return fmt::format("{}: {}", key, detail::compact(value));
}

// The rules Kivo's answers added to each harness's Codex while this process runs (Codex keeps them):
// what a card's rule leaves that one of them covers is not asked again.
std::mutex added_rules_mutex;
std::map<std::string, std::vector<std::vector<std::string>>> added_rules;

// The command prefix an execpolicy amendment lets run without asking.
std::optional<std::vector<std::string>> amendment_words(const json& d) {
  const json* words = detail::at_pointer(d, "/acceptWithExecpolicyAmendment/execpolicy_amendment");
  if (!words || !words->is_array()) return std::nullopt;
  std::vector<std::string> argv;
  for (const auto& w : *words)
    if (w.is_string()) argv.push_back(w.get<std::string>());
  return argv;
}

// What a rule of `prefix` leaves of `command` that no rule Kivo added to the harness's Codex covers.
std::vector<std::string> left_by_rules(const std::string& harness_id, const std::string& command, const std::vector<std::string>& prefix) {
  std::vector<std::vector<std::string>> rules{prefix};
  {
    std::lock_guard l(added_rules_mutex);
    if (auto added = added_rules.find(harness_id); added != added_rules.end()) rules.insert(rules.end(), added->second.begin(), added->second.end());
  }
  return left_by_rule(command, rules);
}

// Whether a rule Kivo added to the harness's Codex matches `command`.
bool matches_added_rule(const std::string& harness_id, const std::string& command) {
  std::lock_guard l(added_rules_mutex);
  const auto added = added_rules.find(harness_id);
  return added != added_rules.end() && matches_a_rule(command, added->second);
}

// What the program offers (`availableDecisions`, in its order; `fallback` when it names none), the
// words each goes back as, and what cannot be given named.
struct CodexOffer {
  std::vector<D> choices;
  std::map<D, json> words;
  std::optional<std::string> rule;
  std::vector<std::string> rule_words;
  std::vector<std::string> unexpressed;
};

CodexOffer codex_offer(const json& params, std::vector<D> fallback) {
  CodexOffer out;
  const json* offered = detail::at_pointer(params, "/availableDecisions");
  if (!offered || !offered->is_array()) {
    out.choices = std::move(fallback);
    return out;
  }
  for (const auto& d : *offered) {
    std::optional<D> c = codex_decision(d);
    if (!c && d.is_object() && d.contains("acceptWithExecpolicyAmendment")) {
      // Its words quoted as a shell shows them: the text reads as the argument list Codex matches.
      if (auto words = amendment_words(d)) {
        c = D::AllowRule;
        out.rule = base::shell_join(*words);
        out.rule_words = std::move(*words);
      }
    }
    if (!c) {
      out.unexpressed.push_back(codex_unexpressed(d));
      continue;
    }
    if (std::ranges::find(out.choices, *c) != out.choices.end()) continue;
    out.choices.push_back(*c);
    out.words[*c] = *c == D::AllowAlways ? json(codex_word(D::AllowAlways)) : d;
  }
  if (out.choices.empty() && out.unexpressed.empty()) out.choices = std::move(fallback);
  // Where the program takes "accept", Kivo's "allow always" is offered beside it.
  if (const auto once = std::ranges::find(out.choices, D::AllowOnce);
      once != out.choices.end() && std::ranges::find(out.choices, D::AllowAlways) == out.choices.end()) {
    out.choices.insert(once + 1, D::AllowAlways);
    out.words[D::AllowAlways] = codex_word(D::AllowAlways);
  }
  return out;
}

// A file change's unified diff, as Codex gives each file's part: an update's hunks, an added
// file's text, a deleted file's text.
std::string codex_change_diff(const json& change) {
  const std::string path = detail::member_string(change, "path").value_or("?");
  const std::string text = detail::member_string(change, "diff").value_or("");
  const std::string kind = detail::first_string(change, {"/kind/type", "/kind"}).value_or("update");
  if (kind == "add") return detail::file_diff(path, std::nullopt, text);
  if (kind == "delete") return detail::file_diff(path, text, std::nullopt);
  const std::string to = detail::first_string(change, {"/kind/move_path"}).value_or(path);
  if (text.starts_with("--- ")) return text;
  return fmt::format("--- {}\n+++ {}\n{}{}", path, to, text, text.ends_with('\n') || text.empty() ? "" : "\n");
}

std::string id_key(const json& id) { return id.is_string() ? id.get<std::string>() : detail::compact(id); }

}  // namespace

// A file change as its request or its card names it: every file it touches and the root it asks
// writes under, judged as an edit; its diff; "Change a.txt and 1 more" unless Codex gave a reason.
void CodexRequests::describe_change(ApprovalRequested& asked, const std::optional<FileChange>& change, const std::optional<std::string>& root) {
  asked.tool_name = "file_change";
  if (change && !change->paths.empty()) {
    asked.kind = ApprovalKind::Edit;
    asked.path = change->paths.front();
    asked.other_paths.assign(change->paths.begin() + 1, change->paths.end());
    if (root) asked.other_paths.push_back(*root);
    if (!change->diff.empty()) asked.diff = change->diff;
  } else {
    // A change Kivo has not seen: nothing to judge it by, so it is asked.
    asked.path = root;
  }
  asked.description = asked.reason.value_or(
      asked.path ? fmt::format("Change {}{}", *asked.path, asked.other_paths.empty() ? "" : fmt::format(" and {} more", asked.other_paths.size()))
                 : std::string("Change files"));
}

std::optional<CodexRequests::FileChange> CodexRequests::change_of(const json& item) {
  const json* changes = detail::at_pointer(item, "/changes");
  if (!changes || !changes->is_array()) return std::nullopt;
  FileChange change;
  for (const auto& c : *changes) {
    auto path = detail::member_string(c, "path");
    if (!path) continue;
    change.paths.push_back(*path);
    if (auto to = detail::first_string(c, {"/kind/move_path"}); to && *to != *path) change.paths.push_back(*to);
    change.diff += codex_change_diff(c);
  }
  return change;
}

struct CodexRequests::Pending {
  json id;
  std::string method;
  json permissions;
  std::map<D, json> words;
};

std::optional<std::string> CodexRequests::turn_id() const {
  std::lock_guard l(mu_);
  return turn_id_;
}

void CodexRequests::set_turn_id(std::string id) {
  std::lock_guard l(mu_);
  turn_id_ = std::move(id);
}

void CodexRequests::set_sandboxed(bool sandboxed) {
  std::lock_guard l(mu_);
  sandboxed_ = sandboxed;
}

std::optional<TransportEvent> CodexRequests::next_queued() {
  std::lock_guard l(mu_);
  if (queued_.empty()) return std::nullopt;
  TransportEvent e = std::move(queued_.front());
  queued_.pop_front();
  return e;
}

std::optional<TransportEvent> CodexRequests::map(const json& m) {
  const auto method = detail::member_string(m, "method");
  const json* id = m.is_object() && m.contains("id") ? &m.at("id") : nullptr;
  static const json empty = json::object();
  const json* pp = detail::at_pointer(m, "/params");
  const json& params = pp && pp->is_object() ? *pp : empty;
  if (method && id) {
    // A request of the program's own, waiting for an answer.
    ApprovalRequested asked;
    asked.request_id = id_key(*id);
    asked.reason = detail::member_string(params, "reason");
    json permissions;
    CodexOffer offer;
    if (*method == "item/commandExecution/requestApproval") {
      // A command reaches anywhere, and so does an approval of one that names no command (a
      // network approval): both are commands to the policy.
      // A network approval lets a sandboxed command reach a host; any other lets the command out of
      // the sandbox, to run with the user's rights.
      const bool network = detail::at_pointer(params, "/networkApprovalContext") != nullptr;
      if (auto item = detail::member_string(params, "itemId"); item && !network) {
        std::lock_guard l(mu_);
        asked_commands_.insert(*item);
        asked.outside_sandbox = sandboxed_;
        // Codex announces a command before it asks to run it (its exec tools do): named again once
        // asked, the command is shown running outside the sandbox.
        if (auto shown = sandboxed_starts_.extract(*item)) {
          shown.mapped().sandboxed = false;
          shown.mapped().outside_sandbox = true;
          queued_.push_back(std::move(shown.mapped()));
        }
      }
      asked.tool_name = "command";
      asked.kind = ApprovalKind::Command;
      asked.command = detail::member_string(params, "command");
      asked.path = detail::member_string(params, "cwd");
      // The host as a connection reaches it: lower case, a name past ASCII in its punycode form.
      if (auto host = detail::first_string(params, {"/networkApprovalContext/host"})) {
        std::string lower = base::ascii_lower(*host);
        asked.host = base::idna_to_ascii(lower).value_or(lower);
      }
      offer = codex_offer(params, {D::AllowOnce, D::AllowAlways, D::Deny, D::DenyAndStop});
      asked.description = asked.reason.value_or(asked.command ? fmt::format("Run {}", *asked.command)
                                                : asked.host  ? fmt::format("Reach {} over the network", *asked.host)
                                                              : std::string("Run a command"));
    } else if (*method == "item/fileChange/requestApproval") {
      std::optional<FileChange> change;
      {
        std::lock_guard l(mu_);
        if (auto item = detail::member_string(params, "itemId")) {
          asked_changes_.insert(*item);
          if (auto it = file_changes_.find(*item); it != file_changes_.end()) change = it->second;
        }
      }
      describe_change(asked, change, detail::member_string(params, "grantRoot"));
      offer = codex_offer(params, {D::AllowOnce, D::AllowAlways, D::Deny, D::DenyAndStop});
    } else if (*method == "item/permissions/requestApproval") {
      // More access for the rest of the turn or session: never the working folder's to allow, and
      // nothing to keep a grant for.
      asked.tool_name = "permissions";
      if (auto it = params.find("permissions"); it != params.end()) permissions = *it;
      offer.choices = {D::AllowOnce, D::Deny};
      asked.description = asked.reason.value_or(fmt::format("More access: {}", detail::compact(permissions)));
      if (asked.reason) asked.reason = fmt::format("{} (asks for: {})", *asked.reason, detail::compact(permissions));
    } else {
      // Nothing here answers it for the user (a question, a sign-in, a tool Kivo does not host):
      // refused at once rather than left waiting.
      json refusal = json::object({{"jsonrpc", "2.0"},
                                   {"id", *id},
                                   {"error", json::object({{"code", -32601}, {"message", fmt::format("Kivo does not answer {}", *method)}})}});
      if (auto sent = manager_->send_message(harness_id_, refusal); !sent)
        base::log::warn(kCodexTarget, "failed to refuse a server request method={} error={}", *method, sent.error());
      base::log::info(kCodexTarget, "refused a server request Kivo does not answer method={}", *method);
      return std::nullopt;
    }
    {
      std::lock_guard l(mu_);
      pending_[asked.request_id] = std::make_shared<Pending>(Pending{*id, *method, std::move(permissions), std::move(offer.words)});
    }
    asked.tool_call_id = detail::member_string(params, "itemId");
    // Codex judges each command of a script on its own, and its rule is one command's prefix: what
    // the rule leaves of this command line is asked again, and the card says so.
    if (offer.rule && asked.command)
      if (const auto left = left_by_rules(harness_id_, *asked.command, offer.rule_words); !left.empty()) {
        std::string listed;
        for (const auto& l : left) listed += (listed.empty() ? "" : ", ") + l;
        asked.rule_covers = fmt::format("commands starting with {} — not {} of this command line, which Codex may ask about again", *offer.rule,
                                        listed);
      }
    asked.choices = std::move(offer.choices);
    asked.rule = std::move(offer.rule);
    asked.unexpressed = std::move(offer.unexpressed);
    return asked;
  }
  if (method == "thread/tokenUsage/updated") {
    TransportStats s;
    s.input_tokens = detail::first_u64(m, {"/params/tokenUsage/last/inputTokens"});
    s.output_tokens = detail::first_u64(m, {"/params/tokenUsage/last/outputTokens"});
    std::lock_guard l(mu_);
    usage_ = s;
    return std::nullopt;
  }
  if (method == "turn/started") {
    if (auto t = detail::first_string(m, {"/params/turn/id"})) set_turn_id(*t);
    return std::nullopt;
  }
  if (method == "serverRequest/resolved") {
    // Kivo's own answer leaves the waiting requests as it goes: one still waiting was resolved or
    // cleared by Codex itself, which takes no answer to it any more.
    if (const json* r = detail::at_pointer(m, "/params/requestId")) {
      std::string key = id_key(*r);
      std::lock_guard l(mu_);
      if (pending_.erase(key) > 0) return ApprovalSettled{std::move(key), std::nullopt, std::nullopt};
    }
    return std::nullopt;
  }
  if (method == "item/completed" && detail::first_string(m, {"/params/item/type"}) == "fileChange") {
    // A change Codex made without asking (its settings never ask, its sandbox lets it write there,
    // or it had the files allowed for its session) still shows on the seat's cards, as a request
    // the program answered itself. One it asked about was shown by its request.
    const auto item = detail::first_string(m, {"/params/item/id"});
    const auto status = detail::first_string(m, {"/params/item/status"});
    std::optional<FileChange> change;
    bool asked = true;
    if (item) {
      std::lock_guard l(mu_);
      asked = asked_changes_.erase(*item) > 0;
      if (auto it = file_changes_.find(*item); it != file_changes_.end()) {
        change = std::move(it->second);
        file_changes_.erase(it);
      }
    }
    // Only a change it made: one that failed or was declined changed nothing (and was refused by
    // its own rules when it was not asked).
    if (!asked && status == "completed") {
      // The completed item names its changes too, should its start not have been seen.
      if (!change)
        if (const json* done = detail::at_pointer(m, "/params/item")) change = change_of(*done);
      ApprovalRequested shown;
      describe_change(shown, change, std::nullopt);
      shown.decided = D::AllowOnce;
      return shown;
    }
    return std::nullopt;
  }
  if (method == "item/started" && detail::first_string(m, {"/params/item/type"}) == "fileChange") {
    auto item = detail::first_string(m, {"/params/item/id"});
    const json* started = detail::at_pointer(m, "/params/item");
    if (auto change = started ? change_of(*started) : std::nullopt; item && change) {
      std::lock_guard l(mu_);
      file_changes_[*item] = std::move(*change);
    }
  }
  auto e = ws_detail::map_codex_message(m);
  // A command Codex runs without asking runs in its sandbox, unless its thread has none; one it
  // asked to run was let out of it. So was one that a rule allows: Codex takes a command its rules
  // allow as trusted and runs it without its sandbox, as it does one the user let out.
  if (auto* call = e ? std::get_if<ToolCallStarted>(&*e) : nullptr; call && call->kind == ApprovalKind::Command) {
    const bool ruled = matches_added_rule(harness_id_, call->tool_name);
    std::lock_guard l(mu_);
    const bool out = asked_commands_.contains(call->tool_call_id) || ruled;
    call->sandboxed = sandboxed_ && !out;
    call->outside_sandbox = sandboxed_ && out;
    if (call->sandboxed) sandboxed_starts_[call->tool_call_id] = *call;
  }
  if (auto* done = e ? std::get_if<ToolCallCompleted>(&*e) : nullptr) {
    std::lock_guard l(mu_);
    sandboxed_starts_.erase(done->tool_call_id);
    asked_commands_.erase(done->tool_call_id);
  }
  if (auto* done = e ? std::get_if<Completed>(&*e) : nullptr) {
    std::lock_guard l(mu_);
    if (usage_) {
      TransportStats s = done->stats.value_or(TransportStats{});
      s.input_tokens = usage_->input_tokens;
      s.output_tokens = usage_->output_tokens;
      done->stats = s;
    }
  }
  return e;
}

TransportResult<void> CodexRequests::answer(const std::string& request_id, ApprovalDecision decision) {
  std::shared_ptr<Pending> p;
  {
    std::lock_guard l(mu_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return transport_fail(fmt::format("Codex no longer waits for an answer to request {}", request_id));
    p = it->second;
    pending_.erase(it);
  }
  json result;
  if (p->method == "item/permissions/requestApproval") {
    if (decision == D::Deny || decision == D::DenyAndStop) result = json::object({{"permissions", json::object()}});
    else result = json::object({{"permissions", p->permissions.is_object() ? p->permissions : json::object()},
                                {"scope", decision == D::AllowAlways ? "session" : "turn"}});
  } else {
    // The decision as the program offered it (an amendment goes back with its rule), else its word.
    auto word = p->words.find(decision);
    result = json::object({{"decision", word != p->words.end() ? word->second : json(codex_word(decision))}});
    if (word != p->words.end() && decision == D::AllowRule)
      if (auto rule = amendment_words(word->second)) {
        std::lock_guard l(added_rules_mutex);
        added_rules[harness_id_].push_back(std::move(*rule));
      }
  }
  json reply = json::object({{"jsonrpc", "2.0"}, {"id", p->id}, {"result", std::move(result)}});
  if (auto sent = manager_->send_message(harness_id_, reply); !sent) return manager_fail(sent.error());
  return {};
}

namespace {
std::optional<std::string> response_error_message(const json& v) {
  return detail::first_string(v, {"/error/message", "/payload/error/message", "/payload/message", "/message"});
}
}  // namespace

std::optional<TransportEvent> map_openclaw_message(const json& m) {
  if (!m.is_object()) return std::nullopt;
  const auto type = detail::member_string(m, "type");
  if (type == "res") {
    // A run request is answered twice: "accepted" at once, then the run's outcome when it ends.
    const json* ok = detail::at_pointer(m, "/ok");
    if (ok && ok->is_boolean() && !ok->get<bool>())
      return Error{response_error_message(m).value_or("OpenClaw gateway response error"), false};
    const auto status = detail::first_string(m, {"/payload/status"});
    if (!status || *status == "accepted") return std::nullopt;
    if (*status == "ok") {
      TransportStats s;
      s.input_tokens = detail::first_u64(m, {"/payload/result/meta/agentMeta/usage/input"});
      s.output_tokens = detail::first_u64(m, {"/payload/result/meta/agentMeta/usage/output"});
      s.duration_ms = detail::first_u64(m, {"/payload/result/meta/durationMs"});
      if (!s.input_tokens && !s.output_tokens && !s.duration_ms) return Completed{};
      return Completed{s};
    }
    auto why = detail::first_string(m, {"/payload/error/message", "/payload/error", "/payload/summary"});
    return Error{fmt::format("OpenClaw run ended with status {}{}{}", *status, why ? ": " : "", why.value_or("")), false};
  }
  if (type != "event" || detail::member_string(m, "event") != "agent") return std::nullopt;
  static const json empty = json::object();
  const json* dp = detail::at_pointer(m, "/payload/data");
  const json& data = dp && dp->is_object() ? *dp : empty;
  const auto stream = detail::first_string(m, {"/payload/stream"});
  const std::string phase = detail::member_string(data, "phase").value_or("");
  if (stream == "assistant") {
    // "delta" is the new text; "text" is the whole reply so far.
    auto t = detail::member_string(data, "delta");
    if (t && !t->empty()) return TextDelta{*t};
    return std::nullopt;
  }
  if (stream == "tool") {
    std::string name = detail::member_string(data, "name").value_or("tool");
    std::string id = detail::member_string(data, "toolCallId").value_or("tool-call");
    if (phase == "start") {
      std::optional<std::string> input;
      if (auto it = data.find("args"); it != data.end()) input = detail::compact(*it);
      return ToolCallStarted{std::move(name), std::move(id), std::move(input)};
    }
    if (phase == "result") {
      std::string output;
      if (auto it = data.find("result"); it != data.end()) output = it->is_string() ? it->get<std::string>() : detail::compact(*it);
      return ToolCallCompleted{std::move(name), std::move(id), std::move(output)};
    }
    return std::nullopt;  // "update": partial output, shown whole with the result
  }
  // The lifecycle ("start", "end", "error") only narrates: the run's final answer ends the turn
  // and carries its outcome, also after an abort or a failed model call.
  return std::nullopt;
}

}  // namespace ws_detail

// ---- Codex ----

CodexTransport::CodexTransport(std::string harness_id, std::shared_ptr<HarnessConnections> manager, TransportLimits limits)
    : harness_id_(std::move(harness_id)), manager_(std::move(manager)), limits_(limits) {}

CodexTransport::~CodexTransport() {
  event_rx_.reset();
  event_rx_return_.reset();
  if (thread_id_ && manager_) (void)manager_->deregister_thread(harness_id_, *thread_id_);
}

TransportResult<void> CodexTransport::ensure_thread_started(const json& params, std::stop_token stop) {
  const uint64_t start_id = next_request_id();
  // The placeholder carries the request's own id, so the answer to this request, and no other
  // transport's, is routed here.
  const std::string pending = fmt::format("pending-thread-{}", start_id);
  auto rx = manager_->register_thread(harness_id_, pending);
  if (!rx) return manager_fail(rx.error());
  json req = json::object({{"jsonrpc", "2.0"}, {"method", "thread/start"}, {"id", start_id}, {"params", params}});
  if (auto s = manager_->send_message(harness_id_, req); !s) {
    (void)manager_->deregister_thread(harness_id_, pending);
    return manager_fail(s.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + limits_.acknowledgement;
  std::string thread;
  while (true) {
    auto m = recv_until(*rx, deadline, stop);
    if (!m) {
      (void)manager_->deregister_thread(harness_id_, pending);
      if (m.error() == base::RecvError::Closed) return transport_fail("codex thread bootstrap channel closed before thread started");
      return transport_fail(fmt::format("codex thread/start not answered: {}", base::to_string(m.error())));
    }
    if (id_number(*m) == start_id) {
      if (auto err = jsonrpc_error_message(*m)) {
        (void)manager_->deregister_thread(harness_id_, pending);
        return transport_fail(fmt::format("codex thread/start failed: {}", *err));
      }
    }
    if (auto id = ws_detail::extract_started_thread_id(*m, start_id)) {
      thread = *id;
      // Where the thread's commands run: a sandbox of Codex's own, unless it gives full access.
      const auto sandbox = detail::first_string(*m, {"/result/sandbox/type"});
      sandboxed_ = sandbox && *sandbox != "dangerFullAccess";
      break;
    }
    base::log::debug(kCodexTarget, "ignoring non-thread-start bootstrap message harness_id={} message={}", harness_id_, detail::compact(*m));
  }
  if (thread == pending) {
    thread_id_ = thread;
    event_rx_ = std::move(*rx);
    return {};
  }
  if (auto d = manager_->deregister_thread(harness_id_, pending); !d) return manager_fail(d.error());
  auto run_rx = manager_->register_thread(harness_id_, thread);
  if (!run_rx) return manager_fail(run_rx.error());
  thread_id_ = thread;
  event_rx_ = std::move(*run_rx);
  return {};
}

namespace {
// Sends a request under a key of its own, registered for its answer, and waits for that answer
// (bounded): the result member, or the program's refusal as the error text.
struct CallError {
  bool refused = false;  // the program's own answer, not a connection's failure
  std::string text;
};
std::expected<json, CallError> codex_call(HarnessConnections& manager, const std::string& harness_id, std::string_view kind,
                                            const std::string& method, json params, Millis limit, std::stop_token stop) {
  const std::string key = fmt::format("kivo-{}-{}", kind, next_request_id());
  auto rx = manager.register_thread(harness_id, key);
  if (!rx) return std::unexpected(CallError{false, rx.error()});
  struct Drop {
    HarnessConnections& manager;
    const std::string& harness_id;
    const std::string& key;
    ~Drop() { (void)manager.deregister_thread(harness_id, key); }
  } drop{manager, harness_id, key};
  json req = json::object({{"jsonrpc", "2.0"}, {"method", method}, {"id", key}, {"params", std::move(params)}});
  if (auto sent = manager.send_message(harness_id, req); !sent) return std::unexpected(CallError{false, sent.error()});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto m = recv_until(*rx, deadline, stop);
    if (!m) {
      if (m.error() == base::RecvError::Closed)
        return std::unexpected(CallError{false, fmt::format("the connection closed before Codex answered {}", method)});
      return std::unexpected(CallError{false, fmt::format("Codex did not answer {}: {}", method, base::to_string(m.error()))});
    }
    if (detail::member_string(*m, "id") != key) continue;
    if (auto err = jsonrpc_error_message(*m)) return std::unexpected(CallError{true, *err});
    if (auto it = m->find("result"); it != m->end()) return *it;
    return json::object();
  }
}
// The key each Codex harness's server was last signed in with by this process.
std::mutex codex_keys_mutex;
std::map<std::string, std::string> codex_keys;
}  // namespace

TransportResult<void> CodexTransport::sign_in_with(const TransportRequest& request, std::stop_token stop) {
  const auto it = request.environment.find("OPENAI_API_KEY");
  if (it == request.environment.end()) return {};
  const std::string key(base::trim_unicode(it->second));
  if (key.empty()) return {};
  std::lock_guard lock(codex_keys_mutex);
  if (auto known = codex_keys.find(harness_id_); known != codex_keys.end() && known->second == key) return {};
  // The server takes the key for its next model requests and keeps it in its own file. The answer
  // is waited for, so the thread that follows runs signed in.
  auto answer = codex_call(*manager_, harness_id_, "login", "account/login/start",
                           json::object({{"type", "apiKey"}, {"apiKey", key}}), limits_.acknowledgement, stop);
  // A refused or unanswered sign-in is the program's to report at the turn: the turn still runs.
  if (!answer) {
    base::log::warn(kCodexTarget, "codex sign-in with the stored key failed harness_id={}: {}", harness_id_, answer.error().text);
    return {};
  }
  codex_keys[harness_id_] = key;
  return {};
}

TransportResult<std::unique_ptr<EventStream>> CodexTransport::invoke(TransportRequest request, std::stop_token stop) {
  if (auto r = reclaim(event_rx_, event_rx_return_, limits_.hand_back, stop, "codex invocation stream ended without returning receiver");
      !r)
    return std::unexpected(r.error());
  if (!thread_id_) {
    if (auto c = manager_->ensure_connected(harness_id_); !c) return manager_fail(c.error());
    if (auto k = sign_in_with(request, stop); !k) return std::unexpected(k.error());
    if (auto r = ensure_thread_started(ws_detail::codex_thread_start_params(request), stop); !r) return std::unexpected(r.error());
  }
  if (!thread_id_) return transport_fail("codex thread id missing after thread/start");
  if (!event_rx_) return transport_fail("codex transport invocation already active");
  if (!requests_) requests_ = std::make_shared<ws_detail::CodexRequests>(harness_id_, manager_);
  requests_->set_sandboxed(sandboxed_);
  json input = json::array({json::object({{"type", "text"}, {"text", request.prompt}})});
  // The turn's answer names it (interrupt needs the id); a refusal ends the turn at once with the
  // program's words.
  auto started = codex_call(*manager_, harness_id_, "turn", "turn/start", json::object({{"threadId", *thread_id_}, {"input", input}}),
                            limits_.acknowledgement, stop);
  if (!started)
    return transport_fail(started.error().refused ? fmt::format("Codex refused the turn: {}", started.error().text) : started.error().text);
  if (auto id = detail::first_string(*started, {"/turn/id"})) requests_->set_turn_id(*id);
  auto rx = std::move(*event_rx_);
  event_rx_.reset();
  auto [back_tx, back_rx] = base::make_oneshot<Rx>();
  event_rx_return_ = std::move(back_rx);
  auto map = [requests = requests_](const json& m) { return requests->map(m); };
  auto queued = [requests = requests_] { return requests->next_queued(); };
  return std::unique_ptr<EventStream>(
      std::make_unique<MappedStream>(std::move(rx), std::move(back_tx), map, "codex turn stream closed before turn completed", queued));
}

std::optional<std::string> CodexTransport::turn_id() const { return requests_ ? requests_->turn_id() : std::nullopt; }

TransportResult<void> CodexTransport::answer_approval(const std::string& request_id, ApprovalDecision decision) {
  if (!requests_) return transport_fail("Codex has no turn running");
  return requests_->answer(request_id, decision);
}

TransportResult<void> CodexTransport::interrupt() {
  if (!thread_id_) return {};
  const auto turn = turn_id();
  if (!turn) return transport_fail("Codex has not named the turn to stop");
  constexpr Millis kStopAnswer{10'000};
  auto answered = codex_call(*manager_, harness_id_, "interrupt", "turn/interrupt", json::object({{"threadId", *thread_id_}, {"turnId", *turn}}),
                             std::min(limits_.acknowledgement, kStopAnswer), {});
  // The app server Kivo launched was ended by Kivo (it quits): the turn and its commands went with it.
  if (!answered && manager_->ended_launched_server(harness_id_)) return {};
  if (!answered)
    return transport_fail(answered.error().refused ? fmt::format("Codex refused to stop the turn: {}", answered.error().text)
                                                   : fmt::format("Codex was not stopped: {}", answered.error().text));
  return {};
}

TransportResult<void> CodexTransport::shutdown() {
  event_rx_return_.reset();
  event_rx_.reset();
  if (!thread_id_) return {};
  const std::string id = std::move(*thread_id_);
  thread_id_.reset();
  // The thread served this turn only (the next turn's prompt carries the conversation): it is
  // archived rather than left among the user's threads. Its answer is not waited for.
  json archive = json::object({{"jsonrpc", "2.0"},
                               {"method", "thread/archive"},
                               {"id", fmt::format("kivo-archive-{}", next_request_id())},
                               {"params", json::object({{"threadId", id}})}});
  if (auto sent = manager_->send_message(harness_id_, archive); !sent)
    base::log::debug(kCodexTarget, "thread not archived harness_id={} thread_id={} error={}", harness_id_, id, sent.error());
  if (auto d = manager_->deregister_thread(harness_id_, id); !d) return manager_fail(d.error());
  return {};
}

// ---- OpenClaw ----

std::string openclaw_session_key(const std::string& agent_id, const std::optional<std::string>& participant_id) {
  // A party seat talks in a session of its own, never in the agent's main conversation with its
  // user. Keys are lower case; anything but letters, digits, "-" and "_" becomes "-".
  std::string seat = "kivo";
  if (participant_id && !participant_id->empty()) {
    seat += "-";
    for (unsigned char ch : *participant_id)
      seat += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : ch == '_' ? '_' : '-';
  }
  return fmt::format("agent:{}:{}", agent_id, seat);
}

TransportResult<std::unique_ptr<OpenClawTransport>> OpenClawTransport::create(const db::HarnessDefinition& d,
                                                                              std::shared_ptr<HarnessConnections> manager,
                                                                              TransportLimits limits) {
  if (!d.transport_config) return transport_fail(fmt::format("openclaw harness '{}' missing transport_config", d.id));
  std::unique_ptr<OpenClawTransport> t(new OpenClawTransport());
  t->harness_id_ = d.id;
  t->manager_ = std::move(manager);
  t->limits_ = limits;
  t->instance_tag_ = base::to_hex(base::random_bytes(6));
  return t;
}

OpenClawTransport::~OpenClawTransport() {
  event_rx_.reset();
  event_rx_return_.reset();
  if (active_run_id_ && manager_) (void)manager_->deregister_thread(harness_id_, *active_run_id_);
}

TransportResult<void> OpenClawTransport::clear_active_run() {
  event_rx_return_.reset();
  event_rx_.reset();
  if (!active_run_id_) return {};
  const std::string id = std::move(*active_run_id_);
  active_run_id_.reset();
  if (auto d = manager_->deregister_thread(harness_id_, id); !d) return manager_fail(d.error());
  return {};
}

TransportResult<std::unique_ptr<EventStream>> OpenClawTransport::invoke(TransportRequest request, std::stop_token stop) {
  if (auto r = reclaim(event_rx_, event_rx_return_, limits_.hand_back, stop, "openclaw invocation stream ended without returning receiver");
      !r)
    return std::unexpected(r.error());
  if (auto r = clear_active_run(); !r) return std::unexpected(r.error());
  if (auto c = manager_->ensure_connected(harness_id_); !c) return manager_fail(c.error());
  auto state = manager_->state(harness_id_);
  if (!state) return transport_fail(fmt::format("openclaw harness '{}' not found", harness_id_));
  if (*state != "connected") return transport_fail(fmt::format("openclaw harness '{}' is not connected (state={})", harness_id_, *state));
  // The gateway names the run by its idempotency key, so the placeholder is that key: the run's
  // events reach the placeholder's channel from the first one, with no gap while it is renamed.
  const std::string pending = fmt::format("pending-run-{}-{}-{}", harness_id_, instance_tag_, next_request_id());
  const std::string& idempotency = pending;
  auto rx = manager_->register_thread(harness_id_, pending);
  if (!rx) return manager_fail(rx.error());
  json req = json::object({{"type", "req"},
                           {"id", pending},
                           {"method", "agent"},
                           {"params", json::object({{"sessionKey", openclaw_session_key(agent_id_, request.participant_id)},
                                                    {"message", request.prompt},
                                                    {"idempotencyKey", idempotency}})}});
  if (auto s = manager_->send_message(harness_id_, req); !s) {
    (void)manager_->deregister_thread(harness_id_, pending);
    return manager_fail(s.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + limits_.acknowledgement;
  std::string run_id;
  while (true) {
    auto m = recv_until(*rx, deadline, stop);
    if (!m) {
      (void)manager_->deregister_thread(harness_id_, pending);
      if (m.error() == base::RecvError::Closed) return transport_fail("openclaw run bootstrap channel closed before ack response");
      return transport_fail(fmt::format("OpenClaw agent request '{}' not acknowledged: {}", pending, base::to_string(m.error())));
    }
    const json& msg = *m;
    const bool is_ack = detail::member_string(msg, "type") == "res" && detail::member_string(msg, "id") == pending;
    if (is_ack) {
      const json* ok = detail::at_pointer(msg, "/ok");
      if (ok && ok->is_boolean() && !ok->get<bool>()) {
        (void)manager_->deregister_thread(harness_id_, pending);
        return transport_fail(ws_detail::response_error_message(msg).value_or(fmt::format("OpenClaw agent request '{}' failed", pending)));
      }
      auto id = detail::first_string(msg, {"/payload/runId", "/payload/run_id", "/runId", "/run_id"});
      if (!id) {
        (void)manager_->deregister_thread(harness_id_, pending);
        return transport_fail(fmt::format("OpenClaw agent request '{}' ack missing payload.runId", pending));
      }
      run_id = *id;
      break;
    }
    if (auto err = ws_detail::response_error_message(msg)) {
      (void)manager_->deregister_thread(harness_id_, pending);
      return transport_fail(*err);
    }
    base::log::debug(kClawTarget, "ignoring non-ack OpenClaw bootstrap message harness_id={} message={}", harness_id_, detail::compact(msg));
  }
  Rx run_rx = std::move(*rx);
  if (run_id != pending) {
    if (auto d = manager_->deregister_thread(harness_id_, pending); !d) return manager_fail(d.error());
    auto r2 = manager_->register_thread(harness_id_, run_id);
    if (!r2) return manager_fail(r2.error());
    run_rx = std::move(*r2);
  }
  active_run_id_ = run_id;
  active_session_ = openclaw_session_key(agent_id_, request.participant_id);
  auto [back_tx, back_rx] = base::make_oneshot<Rx>();
  event_rx_return_ = std::move(back_rx);
  return std::unique_ptr<EventStream>(std::make_unique<MappedStream>(std::move(run_rx), std::move(back_tx), &ws_detail::map_openclaw_message,
                                                                     "openclaw run stream closed before run completed"));
}

TransportResult<void> OpenClawTransport::interrupt() {
  if (!active_run_id_) return {};
  json req = json::object({{"type", "req"},
                           {"id", fmt::format("abort-{}", next_request_id())},
                           {"method", "sessions.abort"},
                           {"params", json::object({{"key", *active_session_}, {"runId", *active_run_id_}})}});
  if (auto s = manager_->send_message(harness_id_, req); !s) return manager_fail(s.error());
  return {};
}

TransportResult<void> OpenClawTransport::shutdown() { return clear_active_run(); }

}  // namespace kivo::transport
