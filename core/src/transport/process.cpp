#include "core/agents/process_transport.hpp"

#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "common.hpp"
#include "core/agents/private_dir.hpp"
#include "core/harness/process.hpp"

namespace kivo::transport {
namespace fs = std::filesystem;
using detail::json;

namespace {
constexpr std::string_view kProcessTarget = "kivo::transport::process";
constexpr std::string_view kStderrTarget = "transport::process::stderr";

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode(s)); }

// A non-negative integer written without fraction or exponent.
std::optional<uint64_t> plain_u64(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
  return std::nullopt;
}

bool is_error_subtype(const std::optional<std::string>& subtype) {
  return subtype && subtype->size() >= 6 && subtype->starts_with("error_");
}

// The text items of the message's "errors" array, joined with "; ".
std::string joined_errors(const json& msg) {
  std::string joined;
  if (const json* errs = detail::at_pointer(msg, "/errors"); errs && errs->is_array()) {
    for (const auto& e : *errs) {
      if (!e.is_string()) continue;
      if (!joined.empty()) joined += "; ";
      joined += e.get<std::string>();
    }
  }
  return joined;
}

// The last lines the child wrote on its standard error, kept for the error of a child that ends
// without a result: what a program that refuses to start says is there (a bad option, a missing
// sign-in), and nowhere else.
class StderrTail {
 public:
  void add(std::string_view line) {
    std::lock_guard l(mu_);
    if (!text_.empty()) text_ += '\n';
    text_ += line;
    if (text_.size() > kKeep) {
      size_t cut = text_.find('\n', text_.size() - kKeep);
      text_.erase(0, cut == std::string::npos ? text_.size() - kKeep : cut + 1);
    }
  }
  void close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The text once the child's standard error has closed, or what there is after `limit`.
  std::string wait(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, limit, [&] { return closed_; });
    return text_;
  }

 private:
  static constexpr size_t kKeep = 4096;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool closed_ = false;
};

// How the child ended, once it has, waiting up to `limit`; the child is left for its owner to reap.
std::string exit_text(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {};
    if (info.si_pid == pid) {
      if (info.si_code == CLD_EXITED) return fmt::format("exit status {}", info.si_status);
      return fmt::format("ended by signal {}", info.si_status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The error of a child whose output ended before the message that ends the turn, with how it
// ended and what it said on its standard error when it has.
std::string closed_before_result(int pid, const std::shared_ptr<StderrTail>& tail) {
  constexpr auto kGrace = std::chrono::milliseconds(2000);
  const auto start = std::chrono::steady_clock::now();
  const std::string said = tail ? tail->wait(kGrace) : std::string();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kGrace - (std::chrono::steady_clock::now() - start));
  const std::string ended = exit_text(pid, std::max(left, std::chrono::milliseconds(0)));
  std::string message = "process transport stdout closed before result";
  if (!ended.empty()) message += fmt::format(" ({})", ended);
  const std::string_view text = base::trim_unicode(said);
  if (!text.empty()) message += fmt::format(": {}", text);
  return message;
}

void stdout_reader(base::UniqueFd fd, base::Sender<TransportEvent> tx, int pid, std::shared_ptr<StderrTail> tail,
                   std::shared_ptr<process_detail::PromptState> prompts) {
  detail::FdLineReader reader(fd.get());
  process_detail::MapState state;
  state.prompts = std::move(prompts);
  struct Ended {
    process_detail::PromptState& prompts;
    ~Ended() { prompts.reading_ended(); }
  } ended_reading{*state.prompts};
  std::string line, error;
  while (true) {
    const auto status = reader.next(line, error);
    if (status == detail::FdLineReader::Status::Line && !base::is_valid_utf8(line)) {
      error = "stream did not contain valid UTF-8";
      tx.try_send(TransportEvent{Error{"failed reading process transport stdout: " + error, false}});
      return;
    }
    if (status == detail::FdLineReader::Status::Error) {
      tx.try_send(TransportEvent{Error{"failed reading process transport stdout: " + error, false}});
      return;
    }
    if (status == detail::FdLineReader::Status::End) {
      tx.try_send(TransportEvent{Error{closed_before_result(pid, tail), false}});
      return;
    }
    const std::string_view t = base::trim_unicode(line);
    if (t.empty()) continue;
    bool ended = false;
    for (auto& e : process_detail::map_sdk_message(t, state, ended))
      if (!tx.try_send(e)) return;
    if (ended) return;
  }
}

void stderr_logger(base::UniqueFd fd, std::shared_ptr<StderrTail> tail) {
  struct Closed {
    StderrTail& tail;
    ~Closed() { tail.close(); }
  } closed{*tail};
  detail::FdLineReader reader(fd.get());
  std::string line, error;
  while (true) {
    const auto status = reader.next(line, error);
    if (status == detail::FdLineReader::Status::End) return;
    if (status == detail::FdLineReader::Status::Error) {
      base::log::warn(kStderrTarget, "error reading child stderr: {}", error);
      return;
    }
    const std::string t = base::utf8_lossy(base::trim_unicode(line));
    if (t.empty()) continue;
    base::log::warn(kStderrTarget, "{}", t);
    tail->add(t);
  }
}

}  // namespace

namespace process_detail {

void PromptState::set_input(int fd) {
  std::lock_guard l(write_mu_);
  input_fd_ = fd;
}

bool PromptState::write_line(const std::string& line) {
  // The writers' own lock: it keeps lines whole and the descriptor open while one is written.
  std::lock_guard l(write_mu_);
  if (input_fd_ < 0) return false;
  // A child that has already ended gives an error here, not a SIGPIPE to the whole process.
  size_t done = 0;
  while (done < line.size()) {
    struct iovec part{const_cast<char*>(line.data() + done), line.size() - done};
    const ssize_t n = base::writev_without_sigpipe(input_fd_, &part, 1);
    if (n <= 0) {
      errno = n < 0 ? int(-n) : EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool PromptState::ask(const std::string& request_id, const std::string& line) {
  {
    std::lock_guard l(mu);
    if (!reading_) return false;
    controls_[request_id] = std::nullopt;
  }
  if (write_line(line)) return true;
  std::lock_guard l(mu);
  controls_.erase(request_id);
  return false;
}

std::optional<std::string> PromptState::wait_answer(const std::string& request_id, std::chrono::milliseconds timeout) {
  std::unique_lock l(mu);
  const auto answer = [&] {
    auto it = controls_.find(request_id);
    return it != controls_.end() && it->second.has_value();
  };
  answer_cv_.wait_for(l, timeout, [&] { return answer() || !reading_; });
  std::optional<std::string> out;
  if (answer()) out = *controls_[request_id];
  else if (!reading_) out = std::string();
  controls_.erase(request_id);
  return out;
}

void PromptState::answered(const std::string& request_id, std::string error) {
  {
    std::lock_guard l(mu);
    auto it = controls_.find(request_id);
    if (it == controls_.end()) return;
    it->second = std::move(error);
  }
  answer_cv_.notify_all();
}

void PromptState::reading_ended() {
  {
    std::lock_guard l(mu);
    reading_ = false;
  }
  answer_cv_.notify_all();
}

namespace {
// The program's tools by what they do: only its file tools are judged by the folder they reach.
ApprovalKind claude_tool_kind(const std::string& tool) {
  static constexpr std::string_view kEdits[] = {"Write", "Edit", "MultiEdit", "NotebookEdit"};
  static constexpr std::string_view kReads[] = {"Read", "Glob", "Grep", "LS", "NotebookRead"};
  if (tool == "Bash") return ApprovalKind::Command;
  if (std::ranges::find(kEdits, tool) != std::end(kEdits)) return ApprovalKind::Edit;
  if (std::ranges::find(kReads, tool) != std::end(kReads)) return ApprovalKind::Read;
  return ApprovalKind::Other;
}

// What a call works on, as the program's own front end names it: the command, the file, the
// address, the pattern, the search, the subagent's task.
std::optional<std::string> claude_tool_target(const json& input) {
  for (std::string_view key : {"command", "file_path", "notebook_path", "url", "pattern", "query", "path", "description"})
    if (auto v = detail::member_string(input, key); v && !base::trim_unicode(*v).empty()) return std::string(base::trim_unicode(*v));
  return std::nullopt;
}

// The change an edit tool asks to make: Edit's replacement, MultiEdit's replacements, Write's whole
// text, NotebookEdit's new cell.
std::optional<std::string> claude_edit_diff(const std::string& tool, const std::string& path, const json& input) {
  const auto text = [&](const json& v, std::string_view key) { return detail::member_string(v, key).value_or(""); };
  if (tool == "Write") return detail::file_diff(path, std::nullopt, text(input, "content"));
  if (tool == "Edit") return detail::file_diff(path, text(input, "old_string"), text(input, "new_string"));
  if (tool == "NotebookEdit") return detail::file_diff(path, std::nullopt, text(input, "new_source"));
  if (const json* edits = detail::at_pointer(input, "/edits"); tool == "MultiEdit" && edits && edits->is_array()) {
    std::string out;
    for (const auto& e : *edits) out += detail::file_diff(path, text(e, "old_string"), text(e, "new_string"));
    return out;
  }
  return std::nullopt;
}
// The subagent a message or request of the program's comes from, by the `agent_id` it carries:
// its name as shown, or none for the program's own.
std::optional<std::string> subagent_of(const json& v, const MapState& state) {
  const auto id = detail::member_string(v, "agent_id");
  if (!id || id->empty()) return std::nullopt;
  const auto it = state.subagents.find(*id);
  return it != state.subagents.end() ? it->second : std::string("subagent");
}
}  // namespace

std::vector<TransportEvent> map_sdk_message(std::string_view line_json, MapState& state, bool& turn_ended) {
  std::vector<TransportEvent> out;
  turn_ended = false;
  json msg;
  try {
    msg = base::json::parse_outside<json>(line_json);
  } catch (const std::exception& e) {
    base::log::debug(kProcessTarget, "failed to parse process transport stdout line as JSON error={} line={}", e.what(), line_json);
    return out;
  }
  const auto type = detail::member_string(msg, "type");
  if (!type) {
    detail::debug_json(kProcessTarget, "process transport message missing type", "message", msg);
    return out;
  }
  if (*type == "control_request") {
    const auto request_id = detail::member_string(msg, "request_id");
    const auto subtype = detail::first_string(msg, {"/request/subtype"});
    if (!request_id) return out;
    if (subtype == "can_use_tool" && state.prompts) {
      static const json empty = json::object();
      const json* rp = detail::at_pointer(msg, "/request");
      const json& req = rp && rp->is_object() ? *rp : empty;
      ApprovalRequested asked;
      asked.request_id = *request_id;
      asked.tool_name = detail::member_string(req, "tool_name").value_or("tool");
      const json* input = detail::at_pointer(req, "/input");
      asked.kind = claude_tool_kind(asked.tool_name);
      if (input) {
        asked.command = detail::member_string(*input, "command");
        asked.path = detail::first_string(*input, {"/file_path", "/notebook_path", "/path"});
        if (auto url = detail::member_string(*input, "url")) asked.host = detail::url_host(*url);
        if (asked.kind == ApprovalKind::Edit && asked.path) asked.diff = claude_edit_diff(asked.tool_name, *asked.path, *input);
      }
      // Where the program found the path really leads (a link's target) is judged first.
      asked.real_path = detail::member_string(req, "blocked_path");
      if (!asked.path) asked.path = asked.real_path;
      asked.reason = detail::first_string(req, {"/decision_reason", "/description"});
      asked.choices = {ApprovalDecision::AllowOnce, ApprovalDecision::AllowAlways, ApprovalDecision::Deny, ApprovalDecision::DenyAndStop};
      // The program's own words for the request: its title, else its description of the call.
      std::string title = detail::member_string(req, "title").value_or("");
      if (title.empty()) title = detail::member_string(req, "description").value_or("");
      asked.description = !title.empty()       ? title
                          : asked.command      ? fmt::format("{}: {}", asked.tool_name, *asked.command)
                          : asked.path         ? fmt::format("{}: {}", asked.tool_name, *asked.path)
                          : input              ? fmt::format("{} {}", asked.tool_name, detail::compact(*input))
                                               : asked.tool_name;
      // A subagent's request is the seat's, named as the subagent's.
      if (auto sub = subagent_of(req, state)) {
        asked.description = fmt::format("{}: {}", *sub, asked.description);
        asked.subagent = std::move(sub);
      }
      PromptState::Asked kept;
      kept.tool_use_id = detail::member_string(req, "tool_use_id").value_or("");
      if (!kept.tool_use_id.empty()) asked.tool_call_id = kept.tool_use_id;
      kept.input = input ? detail::compact(*input) : std::string("{}");
      // The program's own offers reach further than the card's "always" (Kivo grants the exact
      // subject only) and are not given: each is named on the card.
      if (const json* s = detail::at_pointer(req, "/permission_suggestions"); s && s->is_array())
        for (const auto& offer : *s)
          if (auto kind = detail::member_string(offer, "type")) {
            std::string what = *kind;
            if (auto mode = detail::member_string(offer, "mode")) what += " " + *mode;
            if (const json* dirs = detail::at_pointer(offer, "/directories"); dirs && dirs->is_array())
              for (const auto& d : *dirs)
                if (d.is_string()) what += " " + d.get<std::string>();
            if (const json* rules = detail::at_pointer(offer, "/rules"); rules && rules->is_array())
              for (const auto& r : *rules) {
                const std::string tool = detail::member_string(r, "toolName").value_or("");
                const auto content = detail::member_string(r, "ruleContent");
                if (!tool.empty()) what += " " + (content ? fmt::format("{}({})", tool, *content) : tool);
              }
            asked.unexpressed.push_back(std::move(what));
          }
      {
        std::lock_guard l(state.prompts->mu);
        state.prompts->asked[*request_id] = std::move(kept);
      }
      out.emplace_back(std::move(asked));
      return out;
    }
    // Nothing else the program may ask on this channel is Kivo's to answer: said so at once, so that
    // it does not wait.
    if (state.prompts) {
      json reply = {{"type", "control_response"},
                    {"response", {{"subtype", "error"}, {"request_id", *request_id}, {"error", fmt::format("Kivo does not answer {}", subtype.value_or("this request"))}}}};
      (void)state.prompts->write_line(detail::compact(reply) + "\n");
    }
    return out;
  }
  if (*type == "control_response") {
    // The program's answer to a request of Kivo's own (an interrupt).
    if (const auto id = detail::first_string(msg, {"/response/request_id"}); id && state.prompts) {
      const bool ok = detail::first_string(msg, {"/response/subtype"}) == "success";
      state.prompts->answered(*id, ok ? std::string() : detail::first_string(msg, {"/response/error"}).value_or("refused without a reason"));
    }
    return out;
  }
  if (*type == "user") {
    // The program prints each tool's result as a user message.
    const json* content = detail::at_pointer(msg, "/message/content");
    if (!content || !content->is_array()) return out;
    for (const auto& block : *content) {
      if (detail::member_string(block, "type") != "tool_result") continue;
      auto id = detail::member_string(block, "tool_use_id");
      if (!id) continue;
      std::string text;
      if (auto it = block.find("content"); it != block.end()) {
        if (it->is_string()) {
          text = it->get<std::string>();
        } else if (it->is_array()) {
          for (const auto& part : *it)
            if (auto t = detail::member_string(part, "text")) text += (text.empty() ? "" : "\n") + *t;
        }
      }
      auto name = state.tool_names.find(*id);
      const auto is_error = block.find("is_error");
      const bool failed = is_error != block.end() && is_error->is_boolean() && is_error->get<bool>();
      ToolCallCompleted done{name != state.tool_names.end() ? name->second : std::string("tool"), *id, std::move(text), failed};
      // A subagent started in the background: its call's result is its launch, not its end.
      if (auto background = state.background_calls.find(*id); background != state.background_calls.end() && !failed)
        done.in_background = background->second;
      out.emplace_back(std::move(done));
    }
    return out;
  }
  if (*type == "result") {
    const auto subtype = detail::member_string(msg, "subtype");
    // The program's reply is in, while subagents it started in the background still work: they
    // may ask, and the program answers on their report in a turn of its own, so the turn goes on.
    if (subtype == "success" && state.prompts) {
      std::lock_guard l(state.prompts->mu);
      if (!state.prompts->background.empty()) {
        if (const json* denials = detail::at_pointer(msg, "/permission_denials"); denials && denials->is_array())
          for (const auto& d : *denials)
            if (!state.prompts->answered_calls.contains(detail::member_string(d, "tool_use_id").value_or("")))
              state.refused.push_back(detail::member_string(d, "tool_name").value_or("tool"));
        return out;
      }
    }
    turn_ended = true;
    // A turn the program could not run (not signed in, a refused key, an unknown model) still ends
    // with subtype "success", flagged `is_error`, its own explanation in `result`.
    if (const auto it = msg.find("is_error"); it != msg.end() && it->is_boolean() && it->get<bool>() && !is_error_subtype(subtype)) {
      std::string text = trimmed(detail::member_string(msg, "result").value_or(""));
      if (text.empty()) text = joined_errors(msg);
      if (text.empty()) text = detail::member_string(msg, "api_error").value_or("");
      out.emplace_back(Error{text.empty() ? std::string("the program reported an error without a message") : text, false});
      return out;
    }
    if (subtype == "success") {
      TransportStats s;
      s.input_tokens = plain_u64(detail::at_pointer(msg, "/usage/input_tokens"));
      s.output_tokens = plain_u64(detail::at_pointer(msg, "/usage/output_tokens"));
      s.duration_ms = plain_u64(detail::at_pointer(msg, "/duration_ms"));
      if (const json* c = detail::at_pointer(msg, "/total_cost_usd"); c && c->is_number()) s.cost_usd = c->get<double>();
      Completed done{s};
      done.refused = std::move(state.refused);
      // Refusals the party answered itself are already shown; the rest are the program's own rules.
      if (const json* denials = detail::at_pointer(msg, "/permission_denials"); denials && denials->is_array()) {
        for (const auto& d : *denials) {
          const auto call = detail::member_string(d, "tool_use_id").value_or("");
          if (state.prompts) {
            std::lock_guard l(state.prompts->mu);
            if (state.prompts->answered_calls.contains(call)) continue;
          }
          std::string line = detail::member_string(d, "tool_name").value_or("tool");
          if (const json* in = detail::at_pointer(d, "/tool_input")) {
            if (auto c = detail::member_string(*in, "command")) line += fmt::format(" ({})", *c);
            else if (auto f = detail::first_string(*in, {"/file_path", "/path"})) line += fmt::format(" ({})", *f);
          }
          done.refused.push_back(std::move(line));
        }
      }
      out.emplace_back(std::move(done));
    } else if (is_error_subtype(subtype)) {
      const std::string joined = joined_errors(msg);
      out.emplace_back(Error{joined.empty() ? *subtype : joined, false});
    } else {
      detail::debug_json(kProcessTarget, "skipping unknown result subtype", "message", msg);
    }
    return out;
  }
  if (*type == "stream_event") {
    // A subagent's words are its own, not the seat's reply (its partial messages name the call
    // that started it).
    if (subagent_of(msg, state) || !detail::member_string(msg, "parent_tool_use_id").value_or("").empty()) return out;
    const auto event_type = detail::first_string(msg, {"/event/type"});
    if (event_type == "content_block_start") {
      if (detail::first_string(msg, {"/event/content_block/type"}) == "text") state.text_block_begins = true;
    } else if (event_type == "content_block_delta" && detail::first_string(msg, {"/event/delta/type"}) == "text_delta") {
      if (auto text = detail::first_string(msg, {"/event/delta/text"})) {
        state.saw_deltas = true;
        if (!text->empty()) {
          if (state.text_block_begins && state.wrote_text) text->insert(0, "\n\n");
          state.text_block_begins = false;
          state.wrote_text = true;
        }
        out.emplace_back(TextDelta{std::move(*text)});
      } else {
        detail::debug_json(kProcessTarget, "text_delta missing text field", "message", msg);
      }
    } else {
      detail::debug_json(kProcessTarget, "skipping unknown stream_event payload", "message", msg);
    }
    return out;
  }
  if (*type == "system") {
    const auto subtype = detail::member_string(msg, "subtype");
    // The program's subagents: named as they start; those in the background are waited for.
    if (subtype == "task_started" || subtype == "task_notification" || subtype == "background_tasks_changed") {
      const auto agent = [](const json& task) {
        return detail::member_string(task, "task_type").value_or("local_agent") == "local_agent";
      };
      const auto named = [&](const json& task) {
        const std::string kind = detail::member_string(task, "subagent_type").value_or("");
        const std::string what = detail::member_string(task, "description").value_or("");
        std::string name = kind.empty() ? std::string("subagent") : "subagent " + kind;
        return std::pair{name, what.empty() ? name : fmt::format("{} ({})", name, what)};
      };
      const auto id = detail::member_string(msg, "task_id");
      if (subtype == "task_started" && id && agent(msg)) state.subagents[*id] = named(msg).first;
      // The call that started a subagent in the background ends with the subagent's report.
      const auto call = detail::member_string(msg, "tool_use_id");
      if (subtype == "task_started" && call && agent(msg) && detail::at_pointer(msg, "/is_backgrounded") &&
          *detail::at_pointer(msg, "/is_backgrounded") == true)
        state.background_calls[*call] = named(msg).first;
      if (subtype == "task_notification" && call) {
        if (auto background = state.background_calls.find(*call); background != state.background_calls.end()) {
          auto tool = state.tool_names.find(*call);
          ToolCallCompleted ended{tool != state.tool_names.end() ? tool->second : std::string("Agent"), *call,
                                  detail::member_string(msg, "summary").value_or(""),
                                  detail::member_string(msg, "status").value_or("completed") != "completed", background->second, true};
          state.background_calls.erase(background);
          out.emplace_back(std::move(ended));
        }
      }
      if (state.prompts) {
        std::lock_guard l(state.prompts->mu);
        auto& background = state.prompts->background;
        if (subtype == "task_started" && id && agent(msg) && detail::at_pointer(msg, "/is_backgrounded") &&
            *detail::at_pointer(msg, "/is_backgrounded") == true)
          background[*id] = named(msg).second;
        if (subtype == "task_notification" && id) background.erase(*id);
        if (const json* tasks = detail::at_pointer(msg, "/tasks"); subtype == "background_tasks_changed" && tasks && tasks->is_array()) {
          background.clear();
          for (const auto& t : *tasks)
            if (auto tid = detail::member_string(t, "task_id"); tid && agent(t)) background[*tid] = named(t).second;
        }
      }
      return out;
    }
    // The program retries a refused request with growing pauses, ten times over minutes. A first
    // authentication refusal may be an expired sign-in it renews; a second one is a key or sign-in
    // that no retry mends, so the turn ends with what the program says about it.
    if (subtype == "api_retry") {
      const auto status = plain_u64(detail::at_pointer(msg, "/error_status"));
      const auto attempt = plain_u64(detail::at_pointer(msg, "/attempt"));
      const std::string what = detail::member_string(msg, "error").value_or("request refused");
      if (status && (*status == 401 || *status == 403) && attempt && *attempt >= 2) {
        turn_ended = true;
        out.emplace_back(Error{fmt::format("{} (HTTP {})", what, *status), false});
      } else {
        // Any other retry shows while the program waits to try again.
        std::string text = status ? fmt::format("{} (HTTP {})", what, *status) : what;
        if (attempt) text += fmt::format(", attempt {}", *attempt);
        out.emplace_back(Error{std::move(text), true, true});
      }
    }
    return out;
  }
  if (*type == "assistant") {
    const json* content = detail::at_pointer(msg, "/message/content");
    if (!content || !content->is_array()) return out;
    // The text of a message the program made up to describe a failed request is no reply: the
    // result that follows carries it as the turn's error.
    const bool api_error = [&] {
      const auto it = msg.find("is_api_error_message");
      return it != msg.end() && it->is_boolean() && it->get<bool>();
    }();
    // A subagent's message: what it does is shown as the seat's, named as its; its words are its own.
    const auto sub = subagent_of(msg, state);
    for (const auto& block : *content) {
      const auto btype = detail::member_string(block, "type");
      if (btype == "tool_use") {
        auto id = detail::member_string(block, "id");
        if (!id) {
          detail::debug_json(kProcessTarget, "tool_use block missing id", "block", block);
          continue;
        }
        auto name = detail::member_string(block, "name");
        if (!name) {
          detail::debug_json(kProcessTarget, "tool_use block missing name", "block", block);
          continue;
        }
        std::optional<std::string> input;
        ToolCallStarted call;
        call.kind = claude_tool_kind(*name);
        if (auto it = block.find("input"); it != block.end()) {
          input = detail::compact(*it);
          call.target = claude_tool_target(*it);
        }
        if (sub) name = fmt::format("{} ({})", *name, *sub);
        state.tool_names[*id] = *name;
        call.tool_name = std::move(*name);
        call.tool_call_id = std::move(*id);
        call.input = std::move(input);
        call.subagent = sub;
        out.emplace_back(std::move(call));
      } else if (btype == "text") {
        auto text = detail::member_string(block, "text");
        if (!text) {
          detail::debug_json(kProcessTarget, "text block missing text", "block", block);
          continue;
        }
        // The same text already arrived piece by piece as partial deltas.
        if (text->empty() || state.saw_deltas || api_error || sub) continue;
        if (state.wrote_text) text->insert(0, "\n\n");
        state.wrote_text = true;
        out.emplace_back(TextDelta{std::move(*text)});
      }
    }
    return out;
  }
  detail::debug_json(kProcessTarget, "skipping unknown process transport message", "message", msg);
  return out;
}

}  // namespace process_detail

ProcessTransport::ProcessTransport(const db::HarnessDefinition& definition, TransportLimits limits)
    : default_args_(definition.default_args), limits_(limits) {
  std::string path = definition.configured_binary_path ? trimmed(*definition.configured_binary_path) : std::string();
  binary_path_ = path.empty() ? "claude" : path;
}

ProcessTransport::~ProcessTransport() { stop_child(); }

std::optional<int> ProcessTransport::child_pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

namespace {

// Where `flag` (as "--flag value" or "--flag=value") stands among `args`, or npos.
size_t find_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag || (args[i].size() > flag.size() && args[i].starts_with(flag) && args[i][flag.size()] == '=')) return i;
  return std::string::npos;
}

// Makes `args` hold `flag` with `value` exactly once: a value already given is replaced in place,
// a missing flag is added at the end.
void set_flag(std::vector<std::string>& args, std::string_view flag, const std::string& value) {
  const size_t at = find_flag(args, flag);
  if (at == std::string::npos) {
    args.insert(args.end(), {std::string(flag), value});
  } else if (args[at] == flag) {
    if (at + 1 < args.size()) args[at + 1] = value;
    else args.push_back(value);
  } else {
    args[at] = fmt::format("{}={}", flag, value);
  }
}

}  // namespace

std::vector<std::string> ProcessTransport::build_args(const TransportRequest& request,
                                                      const std::optional<fs::path>& mcp_file) const {
  // Whatever the definition's own arguments are (a registry's, the user's, none), the transport
  // writes each turn as a stream-json line on the child's standard input and reads stream-json
  // back: print mode, stream-json output, --verbose (which stream-json output requires) and
  // stream-json input must all be given, or the program waits for the end of its input, which
  // stays open between turns. What the arguments already hold is not repeated; they come first,
  // so a program reached through a wrapper (`sh -c ...`) still sees its own arguments first.
  std::vector<std::string> args = default_args_;
  // A value flag left without its value at the end would take the next added argument as one.
  while (!args.empty() && (args.back() == "--output-format" || args.back() == "--input-format")) args.pop_back();
  if (find_flag(args, "-p") == std::string::npos && find_flag(args, "--print") == std::string::npos) args.push_back("-p");
  set_flag(args, "--output-format", "stream-json");
  if (find_flag(args, "--verbose") == std::string::npos) args.push_back("--verbose");
  const std::string input_format = request.input_format ? trimmed(*request.input_format) : std::string();
  set_flag(args, "--input-format", input_format.empty() ? std::string("stream-json") : input_format);
  // The reply's words as they come, not only once each message is whole.
  if (find_flag(args, "--include-partial-messages") == std::string::npos) args.push_back("--include-partial-messages");
  // The seat's model, over whatever model the program's own settings choose.
  if (const std::string model = request.model ? trimmed(*request.model) : std::string(); !model.empty()) set_flag(args, "--model", model);
  for (const auto& tool : request.allowed_tools) {
    const std::string t = trimmed(tool);
    if (!t.empty()) args.insert(args.end(), {"--allowedTools", t});
  }
  if (mcp_file) args.insert(args.end(), {"--mcp-config", mcp_file->string(), "--strict-mcp-config"});
  // The program asks on its own output before a tool that needs permission, and the party answers
  // on its input; without it print mode refuses every such tool without a word.
  if (find_flag(args, "--permission-prompt-tool") == std::string::npos) args.insert(args.end(), {"--permission-prompt-tool", "stdio"});
  // A party turn's prompt carries the conversation: its session is not kept on disk, unless the
  // arguments ask to go on with one.
  if (find_flag(args, "--no-session-persistence") == std::string::npos && find_flag(args, "--resume") == std::string::npos &&
      find_flag(args, "--continue") == std::string::npos && find_flag(args, "--session-id") == std::string::npos)
    args.push_back("--no-session-persistence");
  return args;
}

TransportResult<void> ProcessTransport::ensure_spawned(const TransportRequest& request) {
  std::optional<fs::path> mcp_file;
  if (request.mcp_config) {
    std::string text;
    try {
      text = detail::compact(base::json::parse_ordered(*request.mcp_config));
    } catch (const std::exception& e) {
      return transport_fail(fmt::format("failed to serialize process transport MCP config: {}", e.what()));
    }
    auto base_dir = agents::private_base_dir();
    if (!base_dir) return transport_fail(fmt::format("failed to spawn process transport: {}", base_dir.error().message));
    const fs::path file = *base_dir / fmt::format("mcp-{}.json", base::to_hex(base::random_bytes(12)));
    if (auto w = agents::write_private_file(file, text); !w)
      return transport_fail(fmt::format("failed to spawn process transport: {}", w.error().message));
    mcp_file = file;
  }
  base::ProcessOptions opts;
  opts.argv.push_back(binary_path_);
  auto args = build_args(request, mcp_file);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.stdin_mode = opts.stdout_mode = opts.stderr_mode = base::Stdio::Pipe;
  opts.env_unset.push_back("CLAUDECODE");
  // Without it the program keeps MCP tools behind its own tool search and the model is never
  // offered the party's tools.
  opts.env_set["ENABLE_TOOL_SEARCH"] = "false";
  for (const auto& [name, value] : request.environment) opts.env_set[name] = value;
  if (request.working_directory) opts.cwd = *request.working_directory;
  base::log::info(kProcessTarget, "spawning process transport child binary_path={} args={} working_directory={}", binary_path_,
                  fmt::join(args, " "), request.working_directory.value_or(""));
  auto child = base::Process::spawn(opts);
  if (!child) {
    if (mcp_file) fs::remove(*mcp_file);
    return transport_fail(fmt::format("failed to spawn process transport: {}", child.error().message));
  }
  // A child left from an earlier spawn goes first.
  stop_child();
  base::UniqueFd in = child->take_stdin();
  base::UniqueFd out = child->take_stdout();
  base::UniqueFd err = child->take_stderr();
  if (!in) return transport_fail("process transport child has no stdin");
  if (!out) return transport_fail("process transport child has no stdout");
  auto [tx, rx] = base::make_channel<TransportEvent>();
  std::shared_ptr<StderrTail> tail;
  if (err) {
    tail = std::make_shared<StderrTail>();
    readers_.emplace_back(stderr_logger, std::move(err), tail);
  }
  readers_.emplace_back(stdout_reader, std::move(out), std::move(tx), child->pid(), std::move(tail), prompts_);
  stdin_ = std::move(in);
  {
    std::lock_guard l(prompts_->mu);
    prompts_->asked.clear();
    prompts_->answered_calls.clear();
  }
  prompts_->set_input(stdin_.get());
  event_rx_ = std::move(rx);
  child_ = std::move(*child);
  event_rx_return_.reset();
  mcp_file_ = mcp_file;
  return {};
}

TransportResult<std::unique_ptr<EventStream>> ProcessTransport::invoke(TransportRequest request, std::stop_token stop) {
  if (!child_) {
    if (auto r = ensure_spawned(request); !r) return std::unexpected(r.error());
  }
  if (!event_rx_ && event_rx_return_) {
    auto back = event_rx_return_->recv(limits_.hand_back, stop);
    event_rx_return_.reset();
    if (!back) {
      if (back.error() == base::RecvError::Closed)
        return transport_fail("process transport invocation stream ended without returning event receiver");
      return transport_fail(fmt::format("process transport previous stream not returned: {}", base::to_string(back.error())));
    }
    event_rx_ = std::move(*back);
  }
  json message = json::object();
  message["type"] = "user";
  message["message"] = json::object();
  message["message"]["role"] = "user";
  message["message"]["content"] = request.prompt;
  std::string line = detail::compact(message) + "\n";
  if (!stdin_) return transport_fail("process transport child stdin unavailable");
  // A child that ended before reading its input says why on its way out: the stream carries that.
  if (!prompts_->write_line(line) && errno != EPIPE)
    return transport_fail(fmt::format("failed to write request to process transport stdin: {}", base::os_error_text(errno)));
  if (!event_rx_) return transport_fail("process transport invocation already active");
  auto rx = std::move(*event_rx_);
  event_rx_.reset();
  auto [return_tx, return_rx] = base::make_oneshot<Rx>();
  event_rx_return_ = std::move(return_rx);
  return std::unique_ptr<EventStream>(std::make_unique<detail::ChannelEventStream>(std::move(rx), std::move(return_tx)));
}

TransportResult<void> ProcessTransport::interrupt() {
  if (!child_) return {};
  if (child_->try_wait()) return {};
  // The program's own stop, as its SDKs ask for it: the control request "interrupt" on its input
  // ends the turn and the tools it runs, and the program answers it. A program that cannot be
  // asked, or does not answer in time, gets SIGINT (which also ends it); only a failed SIGINT fails.
  constexpr std::chrono::milliseconds kAnswer{3000};
  const std::string id = fmt::format("kivo-interrupt-{}", ++interrupts_);
  json request = {{"type", "control_request"}, {"request_id", id}, {"request", {{"subtype", "interrupt"}}}};
  std::string failure;
  if (prompts_->ask(id, detail::compact(request) + "\n")) {
    auto answer = prompts_->wait_answer(id, kAnswer);
    if (answer && answer->empty()) return {};
    failure = answer ? fmt::format("the program refused to stop: {}", *answer)
                     : fmt::format("the program did not answer the interrupt within {} s", kAnswer.count() / 1000);
  } else if (prompts_->wait_answer(id, std::chrono::milliseconds(0))) {
    return {};  // its turn had already ended
  } else {
    failure = "the program's input is closed";
  }
  if (::kill(child_->pid(), SIGINT) != 0 && errno != ESRCH)
    return transport_fail(
        fmt::format("{}; failed to send SIGINT to process transport child {}: {}", failure, child_->pid(), base::os_error_text(errno)));
  base::log::warn(kProcessTarget, "{}; sent SIGINT to process transport child {}", failure, child_->pid());
  return {};
}

void ProcessTransport::stop_child() {
  prompts_->set_input(-1);
  {
    std::lock_guard l(prompts_->mu);
    prompts_->asked.clear();
    prompts_->background.clear();
  }
  stdin_.reset();
  if (child_) {
    // The whole group goes, so helpers the program started (MCP servers) do not outlive it, and so
    // do the groups of its own under it (read before the kill, which hands them to another parent).
    const pid_t pid = child_->pid();
    const auto under = harness::descendant_processes(pid);
    child_->kill();
    harness::kill_processes_and_their_groups(under, pid);
    child_.reset();
  }
  for (auto& t : readers_)
    if (t.joinable()) t.join();
  readers_.clear();
  if (mcp_file_) {
    std::error_code ec;
    fs::remove(*mcp_file_, ec);
    mcp_file_.reset();
  }
}

TransportResult<void> ProcessTransport::answer_approval(const std::string& request_id, ApprovalDecision decision) {
  process_detail::PromptState::Asked asked;
  {
    std::lock_guard l(prompts_->mu);
    auto it = prompts_->asked.find(request_id);
    if (it == prompts_->asked.end()) return transport_fail(fmt::format("The program no longer waits for an answer to request {}", request_id));
    asked = std::move(it->second);
    prompts_->asked.erase(it);
    if (!asked.tool_use_id.empty()) prompts_->answered_calls.insert(asked.tool_use_id);
  }
  json answer;
  if (decision == ApprovalDecision::Deny || decision == ApprovalDecision::DenyAndStop) {
    answer = {{"behavior", "deny"}, {"message", "The user refused this."}};
    // The program ends its turn rather than trying another way.
    if (decision == ApprovalDecision::DenyAndStop) answer["interrupt"] = true;
  } else {
    answer = {{"behavior", "allow"}, {"updatedInput", base::json::parse_outside<json>(asked.input, false)}};
    if (answer["updatedInput"].is_discarded()) answer["updatedInput"] = json::object();
    // "Allow always" is Kivo's own grant, of the exact subject its card names: Claude Code's own
    // suggestions (a command's prefix rule, a folder, a mode) reach further than the card, so none
    // is passed on, and Kivo's grant answers the requests that follow.
  }
  json reply = {{"type", "control_response"}, {"response", {{"subtype", "success"}, {"request_id", request_id}, {"response", std::move(answer)}}}};
  if (!prompts_->write_line(detail::compact(reply) + "\n")) return transport_fail("The program's input is closed");
  return {};
}

std::vector<std::string> ProcessTransport::unfinished_work() {
  std::vector<std::string> out;
  std::lock_guard l(prompts_->mu);
  for (const auto& [id, what] : prompts_->background) out.push_back(what);
  return out;
}

TransportResult<void> ProcessTransport::shutdown() {
  prompts_->set_input(-1);
  stdin_.reset();
  event_rx_.reset();
  event_rx_return_.reset();
  stop_child();
  return {};
}

}  // namespace kivo::transport
