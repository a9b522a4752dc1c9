/*
 * Runs a Python snippet in a confined child process and serves the external functions that the
 * snippet calls. A run spawns the interpreter on the bootstrap text, sends one setup message, then
 * reads one JSON line at a time from the child until a line ends the run. A line that asks for a
 * call goes through the function dispatcher, which launches, fetches, runs a shell command or
 * changes the graph, and the answer goes back as a "return" or "raise" line. While it waits, the
 * same loop drains the child's output, watches the stop request and holds the run to its deadline,
 * which also covers time spent in calls.
 */
#include "core/moves/python_callback.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/json_nesting.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "core/moves/callback_http.hpp"
#include "core/moves/outside_callbacks.hpp"
#include "core/moves/shell_callback.hpp"

namespace kivo::moves {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "kivo::moves";
// Longest single wait in poll, so that a stop request is noticed within about this time even when
// the child is silent.
constexpr std::chrono::milliseconds kPollSlice{50};
// The kept end of standard error may grow to twice this before it is cut back to this size.
constexpr size_t kStderrTail = 8192;
// With a buffer of 64 KiB this is at most 1 MiB read from the child between two checks of stop and
// deadline.
constexpr int kReadsPerRound = 16;

// The index counts from zero: a call of launch() without arguments reports index 0.
std::string missing_argument(std::string_view function, size_t index) {
  return fmt::format("Python external function '{}' missing required argument at index {}", function, index);
}

// Nesting of arrays and objects (a scalar is 0).
int json_depth(const ordered_json& v) {
  // Counts containers even when they are empty: 7 gives 0, [] gives 1 and [[7]] gives 2.
  if (!v.is_array() && !v.is_object()) return 0;
  int deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, json_depth(child));
  return deepest + 1;
}

// Whether a value of `v` (itself included) sits inside more than `levels` arrays and objects.
bool enclosed_past(const ordered_json& v, int levels) {
  // Counts only what encloses a value, so an empty container at the bottom adds nothing: with one
  // level, [[]] passes but [[1]] does not, because the 1 sits inside two arrays. The recursion
  // stops at the first value past the limit, so its depth is bounded by `levels` and not by the
  // input.
  if (levels < 0) return true;
  if (v.is_structured())
    for (const auto& child : v)
      if (enclosed_past(child, levels - 1)) return true;
  return false;
}

std::string too_deep_text() { return fmt::format("Python value is nested deeper than {} levels", kPythonValueDepthLimit); }

// "60s", "60.001234s".
std::string format_seconds(double seconds) {
  // Six decimals guarantee a point in the text, and the point stops the stripping of zeros: 60
  // becomes "60.000000", then "60.", then "60". Without it the zero of 60 itself would go too.
  std::string s = fmt::format("{:.6f}", seconds);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "s";
}

std::expected<ordered_json, std::string> graph_operation(const CallbackRunContext& context, const ordered_json& op) {
  // The graph port is optional; without one the snippet gets an error and nothing is called.
  if (!context.graph) return std::unexpected(std::string(kNoGraphPort));
  auto done = context.graph(JsonText::from(op));
  if (!done) return std::unexpected(std::move(done.error()));
  return done->value();
}

std::expected<ordered_json, std::string> properties_object(const std::vector<PythonArg>& args, size_t index,
                                                           std::string_view function) {
  // The properties may come as a Python dict or as a string holding JSON; both arrive here
  // decoded, and only an object is let through, not a list or a number.
  auto props = parse_python_json_arg(args, index, function, "properties_json");
  if (!props) return std::unexpected(std::move(props.error()));
  ordered_json v = props->value();
  if (!v.is_object())
    return std::unexpected(
        fmt::format("Python external function '{}' argument 'properties_json' must decode to an object", function));
  return v;
}

// Serves one call by its name. Arguments are read by position, so the first bad one decides the
// error text and extra ones are ignored. No branch starts its work before all of its arguments
// have passed.
std::expected<ordered_json, std::string> dispatch(std::string_view name, const std::vector<PythonArg>& args,
                                                  const CallbackRunContext& context) {
  if (name == "launch") {
    auto target = parse_python_string_arg(args, 0, name, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    // A leading '-' could be read as an option by the program that opens the target, so it is
    // refused before anything starts.
    if (target->starts_with('-')) return std::unexpected(launch_target_refusal(*target));
    static constexpr LauncherTexts kTexts{.start_failed = "Python launch failed: {}",
                                          .timed_out = "Python launch timed out after {} seconds",
                                          .cancelled = "Python launch cancelled",
                                          .output_cap = "Python launch output exceeded {} MiB",
                                          .exit_code = "Python launch failed with exit code {}"};
    auto ran = run_launcher(*target, context.programs, kTexts, context.stop);
    if (!ran) return std::unexpected(std::move(ran.error()));
    // A successful launch has nothing to report; the snippet receives an empty string.
    return ordered_json("");
  }
  if (name == "http_get") {
    auto url = parse_python_string_arg(args, 0, name, "url");
    if (!url) return std::unexpected(std::move(url.error()));
    base::http::Request request;
    request.url = *url;
    auto got = send_callback_request(std::move(request), context.http.http_get_timeout, context.http, context.stop);
    if (!got) {
      // A failure while the body was being read gets its own wording, apart from other request
      // failures.
      if (got.error().reading_body) return std::unexpected(fmt::format("Python http_get failed to read response: {}", got.error().text));
      return std::unexpected(fmt::format("Python http_get failed: {}", got.error().text));
    }
    return ordered_json(std::move(got->body));
  }
  if (name == "run_shell") {
    auto command = parse_python_string_arg(args, 0, name, "command");
    if (!command) return std::unexpected(std::move(command.error()));
    // The snippet chooses only the command text. Shell and time limit come from this side, and no
    // working directory or input value is passed.
    ShellCommand shell{.command = std::move(*command),
                       .shell = context.programs.default_shell,
                       .working_directory = std::nullopt,
                       .timeout_seconds = kShellDefaultTimeoutSeconds,
                       .value = std::nullopt};
    auto ran = run_shell_command(shell, context.stop);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return ordered_json(std::move(ran->first));
  }
  if (name == "add_edge") {
    auto from = parse_python_string_arg(args, 0, name, "from_id");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = parse_python_string_arg(args, 1, name, "to_id");
    if (!to) return std::unexpected(std::move(to.error()));
    auto type = parse_python_string_arg(args, 2, name, "edge_type");
    if (!type) return std::unexpected(std::move(type.error()));
    return graph_operation(context, ordered_json{{"op", "add_edge"}, {"from_id", *from}, {"to_id", *to}, {"edge_type", *type}});
  }
  if (name == "create_node") {
    auto kind = parse_python_string_arg(args, 0, name, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto id = parse_python_string_arg(args, 1, name, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto props = properties_object(args, 2, name);
    if (!props) return std::unexpected(std::move(props.error()));
    ordered_json op{{"op", "create_node"}, {"kind", *kind}, {"id", *id}};
    for (auto& [key, v] : props->items()) op[key] = v;  // a name already present keeps its place
    return graph_operation(context, op);
  }
  if (name == "update_node") {
    auto id = parse_python_string_arg(args, 0, name, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto props = properties_object(args, 1, name);
    if (!props) return std::unexpected(std::move(props.error()));
    // The properties stay nested under "fields", so a property called "id" does not collide with
    // the id of the node to update.
    return graph_operation(context, ordered_json{{"op", "update_node"}, {"id", *id}, {"fields", std::move(*props)}});
  }
  if (name == "delete_node") {
    auto id = parse_python_string_arg(args, 0, name, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return graph_operation(context, ordered_json{{"op", "delete_node"}, {"id", *id}});
  }
  // Same text as serve_call gives for a function the callback does not list, so the snippet cannot
  // tell the two cases apart.
  return std::unexpected(fmt::format("Unsupported Python external function '{}'", name));
}

// Writes all of `data`, waiting for room at most until `deadline`; false when the child has gone.
bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    // A closed pipe must come back as an error here, not as a SIGPIPE that would end this whole
    // process. One call may take only part of the data; the loop goes on with the rest.
    const ssize_t n = base::writev_without_sigpipe(fd, &iov, 1);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // Only -EAGAIN, a full pipe, is worth waiting for. Zero or another error gives up.
    if (n != -EAGAIN) return false;
    // Rounded up, so that a remaining 0.4 ms counts as 1 ms and not as no time left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // The result of poll is not needed: the next write shows whether there is room, and the
    // deadline is computed afresh each time.
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  return true;
}

// One run of the child: talks on its descriptors until it sends its final line or dies.
class PythonRun {
 public:
  PythonRun(const PythonCallback& callback, const CallbackRunContext& context) : callback_(callback), context_(context) {}

  CallbackRunResult run(std::string_view value) {
    base::ProcessOptions options;
    // -I ignores PYTHON* variables and the user's site directory and keeps the current directory
    // off the module path, -S skips the site module, and -B writes no bytecode files.
    options.argv = {context_.programs.python, "-I", "-S", "-B", "-c", std::string(kPythonBootstrap)};
    options.env = callback_child_environment(false);
    options.cwd = "/";
    options.stdin_mode = base::Stdio::Null;
    options.stdout_mode = base::Stdio::Pipe;  // forwarded to this process's standard output
    options.stderr_mode = base::Stdio::Pipe;  // kept (its end) for a child that dies unexpectedly
    // The bootstrap has 3 and 4 fixed as its input and output, and take_extra below counts in this
    // order, so numbers and order must change together. Separate pipes keep what the snippet
    // prints out of the conversation.
    options.extra_pipes = {{.child_fd = 3, .child_reads = true}, {.child_fd = 4, .child_reads = false}};
    auto child = base::Process::spawn(options);
    if (!child) return std::unexpected(fmt::format("Failed to start the Python sandbox: {}", child.error().message));
    child_ = std::move(*child);
    to_child_ = child_.take_extra(0);
    from_child_ = child_.take_extra(1);
    out_ = child_.take_stdout();
    err_ = child_.take_stderr();
    // The read loops end on EAGAIN and write_all waits on it. With blocking descriptors one quiet
    // or stuck child would hold this thread past the stop request and the deadline.
    for (const auto* fd : {&to_child_, &from_child_, &out_, &err_})
      ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

    const auto& limits = context_.python;
    // Rounded up plus one second, so 2.5 s of run time gives 3 + 1 = 4 s of processor time. A
    // snippet busy on one core then normally meets the deadline here, with its clear message,
    // before the kernel ends the child.
    const uint64_t cpu_seconds =
        static_cast<uint64_t>(std::chrono::ceil<std::chrono::seconds>(limits.run_time).count()) + 1;
    // The bootstrap reads these keys by name, so a renamed key must change on both sides. The
    // snippet sees the input as its global `value`.
    ordered_json setup{{"code", callback_.code},
                       {"script", kPythonScriptName},
                       {"inputs", {{"value", value}}},
                       {"external_functions", callback_.external_functions},
                       {"depth_limit", kPythonValueDepthLimit},
                       {"limits",
                        {{"memory", limits.memory_bytes},
                         {"file_size", limits.file_size_bytes},
                         {"cpu", cpu_seconds},
                         {"recursion", limits.recursion_limit},
                         {"audit_hook", limits.audit_hook}}}};
    // The clock starts before the setup is sent, so the child's preloading of modules and its
    // confinement count against the run time.
    started_ = std::chrono::steady_clock::now();
    deadline_ = started_ + limits.run_time;
    if (!send(setup)) return ended_early();

    // Each turn takes one line. An empty result from handle means that a call was answered and the
    // snippet goes on; anything else is the outcome of the run.
    for (;;) {
      auto line = next_line();
      if (!line) return std::unexpected(std::move(line.error()));
      if (!*line) return ended_early();
      auto handled = handle(**line);
      if (handled) return std::move(*handled);
    }
  }

 private:
  // The next line the child wrote on descriptor 4; none when it closed it.
  std::expected<std::optional<std::string>, std::string> next_line() {
    for (;;) {
      // A complete line in the buffer is handed out before the closed pipe, the stop or the
      // deadline is looked at, so a final message followed at once by the child's exit is not
      // lost.
      if (const size_t at = pending_.find('\n'); at != std::string::npos) {
        // The read loop below stops at a line break before it compares sizes, so a line that
        // became too long in its last read is caught here.
        if (at > context_.python.message_bytes) return std::unexpected(message_too_long());
        std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        return line;
      }
      // No complete line is left and no more can come; an unfinished rest is dropped.
      if (!from_child_) return std::optional<std::string>();
      if (context_.stop.stop_requested()) {
        child_.kill();
        return std::unexpected(std::string("Python callback cancelled"));
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) return std::unexpected(time_limit_exceeded());
      pollfd fds[3];
      nfds_t n = 0;
      fds[n++] = {from_child_.get(), POLLIN, 0};
      if (out_) fds[n++] = {out_.get(), POLLIN, 0};
      if (err_) fds[n++] = {err_.get(), POLLIN, 0};
      // Rounded up so that the last fraction of a millisecond does not turn into a poll of 0 ms
      // that spins until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
      if (::poll(fds, n, static_cast<int>(std::min(left, kPollSlice).count())) < 0 && errno != EINTR)
        return std::unexpected(fmt::format("Python sandbox: {}", base::os_error_text(errno)));
      // Done in every round, whichever descriptor woke the poll, because a child blocked on a full
      // output pipe could never send its next message.
      forward_output();
      // A bounded helping per round, so that a child writing without pause still meets the checks
      // of the stop, the time limit and the message's length above and below.
      char buf[65536];
      for (int round = 0; round < kReadsPerRound; ++round) {
        const ssize_t r = ::read(from_child_.get(), buf, sizeof buf);
        if (r > 0) {
          // What was pending before holds no line break, or it would have been returned above.
          // Searching only the new bytes avoids scanning a long message again with every piece.
          const size_t scanned = pending_.size();
          pending_.append(buf, static_cast<size_t>(r));
          if (pending_.find('\n', scanned) != std::string::npos) break;
          if (pending_.size() > context_.python.message_bytes) return std::unexpected(message_too_long());
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // End of file or a real error closes the descriptor. The outer loop then still returns the
        // complete lines in the buffer before it reports the end.
        if (r == 0 || errno != EAGAIN) from_child_.reset();
        break;
      }
    }
  }

  // Ends the child: it sent more than a message may hold without ending the line.
  std::string message_too_long() {
    child_.kill();
    pending_.clear();
    // Clearing keeps the capacity, which may have grown to the size of a whole message.
    pending_.shrink_to_fit();
    return fmt::format("Python sandbox sent a message longer than the limit of {} bytes; the run was ended",
                       context_.python.message_bytes);
  }

  // Ends the child: its time is up.
  std::string time_limit_exceeded() {
    child_.kill();
    const double limit = std::chrono::duration<double>(context_.python.run_time).count();
    // Taken after the kill, so it includes the time that took. The limit is printed first, as in
    // "60s > 60.001234s".
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    return fmt::format("time limit exceeded: {} > {}", format_seconds(limit), format_seconds(elapsed));
  }

  // What the snippet prints goes to this process's standard output; standard error is kept (its
  // end) to explain a child that dies.
  void forward_output() {
    char buf[65536];
    for (ssize_t r; out_ && (r = ::read(out_.get(), buf, sizeof buf)) != 0;) {
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) out_.reset();
        break;
      }
      // The result is ignored: output that cannot be written is dropped and does not end the run.
      iovec iov{buf, static_cast<size_t>(r)};
      (void)base::writev_without_sigpipe(STDOUT_FILENO, &iov, 1);
    }
    for (ssize_t r; err_ && (r = ::read(err_.get(), buf, sizeof buf)) != 0;) {
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) err_.reset();
        break;
      }
      stderr_tail_.append(buf, static_cast<size_t>(r));
      // Cutting only past twice the tail avoids moving the text on every read: 16000 bytes plus
      // 500 exceed 16384, so the first 8308 go and 8192 stay. The cut may split a UTF-8 character,
      // which the lossy decoding in ended_early allows for.
      if (stderr_tail_.size() > 2 * kStderrTail) stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
    }
  }

  bool send(const ordered_json& message) {
    // Bytes that are not UTF-8 are replaced, as dump would otherwise throw. The output must stay
    // compact, since the bootstrap's parser accepts no blanks between tokens, and line breaks
    // inside strings are escaped, so the one added below is the only one.
    std::string line = message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    line.push_back('\n');
    // Sending has its own allowance of ten seconds, separate from the deadline of the run.
    return write_all(to_child_.get(), line, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }

  // The child closed its end of the conversation without a final line.
  CallbackRunResult ended_early() {
    // The pipe may close a moment before the process is gone, so it gets two seconds to end by
    // itself and report its own status; after that it is killed.
    auto status = child_.wait_for(std::chrono::seconds(2));
    if (!status) status = child_.kill();
    // Collects what the child wrote to standard error after the last round, which is often the
    // reason for its end.
    forward_output();
    const std::string_view why = base::trim_unicode(base::utf8_lossy(stderr_tail_));
    return std::unexpected(fmt::format("Python sandbox ended without a result ({}){}{}", status->to_string(),
                                       why.empty() ? "" : ": ", why));
  }

  // Parses one line, refusing a value inside more arrays and objects than the depth limit allows
  // (the envelope adds one level).
  std::expected<ordered_json, std::string> parse_line(const std::string& line) {
    constexpr int kEnclosing = kPythonValueDepthLimit + 1;
    // Checked on the raw text, before the parser builds a tree from it. One extra level is let
    // through because an empty array or object at the bottom is itself enclosed by only kEnclosing
    // levels; enclosed_past then refuses that level if it holds a value.
    if (base::json::nesting_error(line, kEnclosing + 1)) return std::unexpected(too_deep_text());
    ordered_json message = base::json::parse_ordered(line, {.allow_exceptions = false});
    if (!message.is_discarded() && enclosed_past(message, kEnclosing)) return std::unexpected(too_deep_text());
    if (message.is_discarded() || !message.is_object())
      return std::unexpected(std::string("Python sandbox sent an unreadable message"));
    return message;
  }

  // Acts on one message; a result when the run is over.
  std::optional<CallbackRunResult> handle(const std::string& line) {
    auto parsed = parse_line(line);
    if (!parsed) {
      child_.kill();
      return std::unexpected(std::move(parsed.error()));
    }
    ordered_json& message = *parsed;
    // A value that is not a string is shown as its JSON text.
    auto text_of = [&](const char* key) {
      const auto& v = message[key];
      return v.is_string() ? v.get<std::string>() : v.dump();
    };
    // The one kind of message after which the child may live on; the others all reach the kill
    // below.
    if (message.contains("call")) return serve_call(message);
    std::optional<CallbackRunResult> result;
    if (message.contains("done")) {
      result = CallbackOutcome{std::nullopt, JsonText::from(message["done"])};
    } else if (message.contains("error")) {
      result = std::unexpected(text_of("error"));
    } else if (message.contains("os_call")) {
      result = std::unexpected(
          fmt::format("Python OS calls are not supported in move callbacks (function: {})", text_of("os_call")));
    } else if (message.contains("async")) {
      result = std::unexpected(std::string("Python async callbacks are not supported in move callbacks"));
    } else if (message.contains("sandbox")) {
      result = std::unexpected(text_of("sandbox"));
    } else {
      result = std::unexpected(std::string("Python sandbox sent an unreadable message"));
    }
    // Even a child that reported success is killed: its last word has been read, and nothing here
    // waits for it to exit.
    child_.kill();
    return result;
  }

  std::optional<CallbackRunResult> serve_call(ordered_json& message) {
    const auto& name = message["call"];
    const auto& args = message["args"];
    const auto& types = message["types"];
    // Values and type names are matched by index below, so the two lists must be equally long.
    if (!name.is_string() || !args.is_array() || !types.is_array() || types.size() != args.size()) {
      child_.kill();
      return std::unexpected(std::string("Python sandbox sent an unreadable message"));
    }
    const std::string function = name.get<std::string>();
    std::vector<PythonArg> call_args;
    call_args.reserve(args.size());
    // An entry whose type is not a string is named "object", which the string arguments then
    // refuse like another wrong type.
    for (size_t i = 0; i < args.size(); ++i)
      call_args.push_back({JsonText::from(args[i]), types[i].is_string() ? types[i].get<std::string>() : "object"});

    std::expected<JsonText, std::string> answer;
    // Only the functions the callback lists are given to the snippet; a call of another name can
    // only be forged, and is served like a name nobody serves.
    if (std::find(callback_.external_functions.begin(), callback_.external_functions.end(), function) ==
        callback_.external_functions.end()) {
      answer = std::unexpected(fmt::format("Unsupported Python external function '{}'", function));
    } else {
      answer = dispatch_python_external(function, call_args, context_);
    }
    ordered_json reply;
    if (answer) {
      ordered_json v = answer->value();
      // The answer must respect the same depth limit as the snippet's own values. Too deep a one
      // is raised in the snippet instead of being returned.
      if (json_depth(v) > kPythonValueDepthLimit)
        reply = {{"raise", too_deep_text()}};
      else
        reply = {{"return", std::move(v)}};
    } else {
      // A failed function does not end the run: the bootstrap raises the text as a RuntimeError,
      // which the snippet may catch.
      reply = {{"raise", answer.error()}};
    }
    // The clock ran on during the call; the snippet resumes only within its time.
    if (std::chrono::steady_clock::now() >= deadline_) return std::unexpected(time_limit_exceeded());
    if (!send(reply)) return ended_early();
    return std::nullopt;
  }

  // Both are held by reference and must outlive the run.
  const PythonCallback& callback_;
  const CallbackRunContext& context_;
  base::Process child_;
  base::UniqueFd to_child_, from_child_, out_, err_;
  // Bytes read from the child but not yet handed out; after a line is taken it may already hold
  // the start of the next one.
  std::string pending_;
  std::string stderr_tail_;
  std::chrono::steady_clock::time_point started_, deadline_;
};

}  // namespace

std::expected<std::string, std::string> parse_python_string_arg(const std::vector<PythonArg>& args, size_t index,
                                                                std::string_view function, std::string_view argument) {
  if (index >= args.size()) return std::unexpected(missing_argument(function, index));
  const PythonArg& arg = args[index];
  // The type name decides, not the JSON form alone: a pathlib path or an instance of a str
  // subclass also arrives as a JSON string, but under its own type name, and is refused.
  if (arg.type_name == "str") {
    ordered_json v = arg.value.value();
    if (v.is_string()) return v.get<std::string>();
  }
  return std::unexpected(fmt::format("Python external function '{}' argument '{}' must be string: expected str, got {}",
                                     function, argument, arg.type_name));
}

std::expected<JsonText, std::string> parse_python_json_arg(const std::vector<PythonArg>& args, size_t index,
                                                           std::string_view function, std::string_view argument) {
  if (index >= args.size()) return std::unexpected(missing_argument(function, index));
  const PythonArg& arg = args[index];
  ordered_json v = arg.value.value();
  // Only a real str is taken as JSON text. The dict {"a": 1} passes as it is, and the string
  // '{"a": 1}' is parsed into the same object.
  if (arg.type_name != "str" || !v.is_string()) return arg.value;
  auto doc = base::json::parse(v.get_ref<const std::string&>());
  if (!doc) {
    return std::unexpected(fmt::format("Python external function '{}' argument '{}' must contain valid JSON: {}", function,
                                       argument, doc.error().to_string()));
  }
  // Text after the first complete value is an error too: '{"a": 1} x' has a valid root but is
  // refused.
  if (doc->trailing) {
    return std::unexpected(fmt::format("Python external function '{}' argument '{}' must contain valid JSON: {}", function,
                                       argument, doc->trailing->to_string()));
  }
  return JsonText::from(base::json::to_value(doc->root));
}

// Does not ask whether the callback lists the function; serve_call checks that before it comes
// here.
std::expected<JsonText, std::string> dispatch_python_external(std::string_view name, const std::vector<PythonArg>& args,
                                                              const CallbackRunContext& context) {
  auto done = dispatch(name, args, context);
  if (!done) return std::unexpected(std::move(done.error()));
  return JsonText::from(*done);
}

CallbackRunResult run_python_callback(const PythonCallback& callback, std::string_view block_id, std::string_view value,
                                      const CallbackRunContext& context) {
  // The log line carries the snippet's code, quoted, but not the input value.
  base::log::info(kTarget, "Python callback execution requested block_id={} code={} external_function_count={}",
                  block_id, base::debug_quoted(callback.code), callback.external_functions.size());
  // Buffers, descriptors and deadline belong to one run, so every callback gets a fresh object.
  PythonRun run(callback, context);
  return run.run(value);
}

}  // namespace kivo::moves
