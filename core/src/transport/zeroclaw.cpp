#include "core/agents/zeroclaw_transport.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <fmt/core.h>

#include "base/json_nesting.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "common.hpp"
#include "core/harness_manager/zeroclaw.hpp"
#include "harness_manager/ws_client.hpp"

namespace kivo::transport {
using detail::json;
namespace ws = harness_manager::ws;

namespace {
constexpr std::string_view kLog = "kivo::transport::zeroclaw";
constexpr std::string_view kProtocol = "zeroclaw.v1";
// The reader's last word on a socket that ended, as a frame of its own.
constexpr std::string_view kSocketEnd = "kivo_socket_end";
// How long a stop the gateway took waits for the turn's "aborted" frame, which it sends once it
// has stored the turn (within milliseconds of the abort).
constexpr std::chrono::milliseconds kAbortedFrameWait{2000};

std::string query_encode(std::string_view s) {
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') out += static_cast<char>(ch);
    else out += fmt::format("%{:02X}", ch);
  }
  return out;
}

std::string body_words(const std::string& body) {
  std::string text(base::trim_unicode(body));
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text.empty() ? std::string("no reason given") : text;
}

const char* decision_word(ApprovalDecision d) {
  switch (d) {
    case ApprovalDecision::AllowOnce: return "approve";
    // The gateway's "always" allows the whole tool for the rest of the socket (approval/mod.rs
    // record_decision puts the tool's name on the session allowlist): wider than the grant of one
    // command or path Kivo keeps, which answers the later requests itself.
    case ApprovalDecision::AllowAlways: return "approve";
    case ApprovalDecision::AllowRule: return "approve";
    case ApprovalDecision::Deny:
    case ApprovalDecision::DenyAndStop: return "deny";
  }
  return "deny";
}
}  // namespace

struct ZeroClawTransport::Socket {
  // What the socket's reader has seen of the turn: whether the gateway stored it, and whether the
  // reading ended. Shared with the reader, which holds nothing else of the socket.
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> stored{false};
    bool ended = false;

    void saw(const json& frame) {
      if (!zeroclaw_detail::turn_stored(frame)) return;
      {
        std::lock_guard lk(mu);
        stored.store(true);
      }
      cv.notify_all();
    }
    void reading_over() {
      {
        std::lock_guard lk(mu);
        ended = true;
      }
      cv.notify_all();
    }
    // Whether the turn is stored within `limit` (false once the reading ended without its frame).
    bool stored_within(std::chrono::milliseconds limit) {
      std::unique_lock lk(mu);
      cv.wait_for(lk, limit, [&] { return stored.load() || ended; });
      return stored.load();
    }
  };

  std::shared_ptr<ws::Client> client;
  std::mutex send_mu;
  std::atomic<bool> closed{false};
  // Kivo closed it to stop the turn (the gateway had not taken the abort).
  std::atomic<bool> stopped{false};
  // Whether the gateway stored the turn sent on it (the frame that ends it came).
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Kivo cut the turn short and the gateway answered the abort.
  std::atomic<bool> cut{false};
  // The gateway took the abort ("aborted"): the turn counts as stored only once its own frame
  // says so.
  std::atomic<bool> abort_taken{false};
  std::chrono::milliseconds send_timeout{10'000};
  // The stream's channel, so the socket's end reaches the stream when Kivo closes it (the
  // reader says nothing once its reading is aborted).
  std::optional<base::Sender<json>> events;

  std::expected<void, std::string> send(const json& frame) {
    std::lock_guard lk(send_mu);
    if (closed.load()) return std::unexpected(std::string("the chat socket is closed"));
    return client->send_text(frame.dump(), send_timeout);
  }
  void close() {
    if (closed.exchange(true)) return;
    client->abort_reading();
    seen->reading_over();
    std::optional<base::Sender<json>> tx;
    {
      std::lock_guard lk(send_mu);
      tx = std::exchange(events, std::nullopt);
    }
    if (tx) tx->try_send(json{{kSocketEnd, "closed by Kivo"}});
    client->close(std::chrono::milliseconds(2000));
  }
};

std::string zeroclaw_session_id(const std::optional<std::string>& participant_id) {
  std::string id = "kivo";
  if (participant_id && !participant_id->empty()) {
    id += "-";
    for (unsigned char ch : *participant_id)
      id += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : ch == '_' ? '_' : '-';
  }
  return id;
}

namespace zeroclaw_detail {

RequestSubject request_subject(std::string_view summary) {
  // A pair begins at the start or after ", " followed by a key (letters, digits, "_", "-") and ": ".
  auto key_at = [&](size_t at) -> size_t {
    size_t i = at;
    while (i < summary.size() && (std::isalnum(static_cast<unsigned char>(summary[i])) || summary[i] == '_' || summary[i] == '-')) ++i;
    return i > at && summary.substr(i, 2) == ": " ? i : std::string_view::npos;
  };
  struct Pair {
    std::string_view key, value;
    size_t value_at;
  };
  std::vector<size_t> starts;
  if (key_at(0) != std::string_view::npos) starts.push_back(0);
  for (size_t i = summary.find(", "); i != std::string_view::npos; i = summary.find(", ", i + 2))
    if (key_at(i + 2) != std::string_view::npos) starts.push_back(i + 2);
  std::vector<Pair> pairs;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t end = n + 1 < starts.size() ? starts[n + 1] - 2 : summary.size();
    const size_t colon = key_at(starts[n]);
    pairs.push_back({summary.substr(starts[n], colon - starts[n]), summary.substr(colon + 2, end - colon - 2), colon + 2});
  }
  // The gateway marks a value it cut with "…"; one that ends so by itself is taken as cut too.
  auto whole = [](std::string_view v) { return !v.empty() && !v.ends_with("…"); };
  RequestSubject out;
  const auto command = std::ranges::find(pairs, std::string_view("command"), &Pair::key);
  if (command != pairs.end()) {
    const bool only = std::ranges::count(pairs, std::string_view("command"), &Pair::key) == 1;
    out.exact = only && command + 1 == pairs.end() && whole(command->value);
    out.command = std::string(out.exact ? command->value : summary.substr(command->value_at));
    return out;
  }
  if (const auto path = std::ranges::find(pairs, std::string_view("path"), &Pair::key); path != pairs.end()) {
    // As for a command: a path cut short, or followed by what may be the rest of it ("path: /w/x,
    // y: /../../etc/passwd" is also the one path "/w/x, y: /../../etc/passwd"), is not named.
    const bool only = std::ranges::count(pairs, std::string_view("path"), &Pair::key) == 1;
    out.exact = only && path + 1 == pairs.end() && whole(path->value);
    if (out.exact) out.path = std::string(path->value);
  }
  return out;
}

bool turn_stored(const json& m) {
  if (!m.is_object()) return false;
  const std::string type = detail::member_string(m, "type").value_or("");
  // ws.rs process_chat_message stores a turn as it ends, before the frame that says so: "aborted"
  // after a cancel (1247-1290), "done" (1333-1336), the error of a failed turn (1440-1446). Until
  // then the gateway holds the turn in its memory only, which a gateway that ends loses.
  if (type == "done" || type == "aborted") return true;
  if (type != "error") return false;
  // A failed turn's error has a code of its own (ws.rs 1455-1468). The refusals before a turn
  // (INVALID_CWD, NEEDS_ONBOARDING, AGENT_INIT_FAILED, a full or timed-out session queue) store
  // nothing, and neither does an error about one frame of a running turn; an error without a code
  // is taken as a refusal, so its message goes again rather than not at all.
  static constexpr std::string_view kFailedTurn[] = {"AUTH_ERROR", "PROVIDER_ERROR", "AGENT_ERROR"};
  const auto code = detail::member_string(m, "code");
  return code && std::ranges::find(kFailedTurn, *code) != std::end(kFailedTurn);
}

bool may_have_dropped(std::optional<uint64_t> instructions_at, uint64_t message_count, size_t history_cap) {
  // Unknown, or a session that is not the one they went to (it holds fewer messages now).
  if (!instructions_at || *instructions_at > message_count) return true;
  // The agent is seeded with the session's last whole turns within the cap (history_trim.rs), and
  // the turn adds its own message and, once trimmed, a breadcrumb: the instructions' message must be
  // among the last cap - 2 stored.
  return message_count - *instructions_at + 2 > history_cap;
}

std::optional<TransportEvent> map_frame(const json& m, bool text_seen, std::optional<TransportEvent>& pending) {
  if (!m.is_object()) return std::nullopt;
  const std::string type = detail::member_string(m, "type").value_or("");
  if (type == "chunk") {
    auto t = detail::member_string(m, "content");
    if (!t || t->empty()) return std::nullopt;
    return TextDelta{*t};
  }
  if (type == "thinking") {
    auto t = detail::member_string(m, "content");
    if (!t || t->empty()) return std::nullopt;
    return ReasoningContent{*t};
  }
  if (type == "tool_call") {
    std::optional<std::string> input;
    if (auto it = m.find("args"); it != m.end() && !it->is_null()) input = detail::compact(*it);
    return ToolCallStarted{detail::member_string(m, "name").value_or("tool"), detail::member_string(m, "id").value_or("tool-call"),
                           std::move(input)};
  }
  if (type == "tool_result") {
    std::string output;
    if (auto it = m.find("output"); it != m.end()) output = it->is_string() ? it->get<std::string>() : detail::compact(*it);
    return ToolCallCompleted{detail::member_string(m, "name").value_or("tool"), detail::member_string(m, "id").value_or("tool-call"),
                             std::move(output)};
  }
  if (type == "approval_request") {
    ApprovalRequested a;
    a.tool_name = detail::member_string(m, "tool").value_or("tool");
    a.description = detail::member_string(m, "arguments_summary").value_or("");
    // What the request is about, for the grants "always" leaves (the gateway's own allowlist
    // lives as long as one socket, and every turn has a socket of its own).
    auto subject = request_subject(a.description);
    a.command = std::move(subject.command);
    a.path = std::move(subject.path);
    a.request_id = detail::member_string(m, "request_id").value_or("");
    // Its shell reaches anywhere. Where a request carries the call's own arguments they name its
    // subject exactly (the gateway's summary alone is ambiguous, see request_subject).
    if (a.tool_name == "shell") a.kind = ApprovalKind::Command;
    bool exact = subject.exact;
    if (const json* args = detail::at_pointer(m, "/arguments"); args && args->is_object()) {
      a.command = detail::member_string(*args, "command");
      a.path = detail::first_string(*args, {"/path", "/file_path"});
      if (auto url = detail::member_string(*args, "url")) a.host = detail::url_host(*url);
      exact = true;
    }
    // "Always" is Kivo's own grant (the gateway is told "approve"), offered only for a subject
    // named exactly, lest a grant of a cut-short command allow every command it begins.
    a.choices = {ApprovalDecision::AllowOnce, ApprovalDecision::Deny};
    if (exact) a.choices.push_back(ApprovalDecision::AllowAlways);
    if (auto secs = detail::first_u64(m, {"/timeout_secs"})) a.program_timeout = std::chrono::seconds(*secs);
    return a;
  }
  if (type == "done") {
    TransportStats s;
    s.input_tokens = detail::first_u64(m, {"/input_tokens"});
    s.output_tokens = detail::first_u64(m, {"/output_tokens"});
    if (const json* c = detail::at_pointer(m, "/cost_usd"); c && c->is_number()) s.cost_usd = c->get<double>();
    Completed done;
    if (s.input_tokens || s.output_tokens || s.cost_usd) done.stats = s;
    auto full = detail::member_string(m, "full_response");
    if (!text_seen && full && !base::trim_unicode(*full).empty()) {
      pending = done;
      return TextDelta{*full};
    }
    return done;
  }
  if (type == "aborted") return Error{"ZeroClaw's gateway aborted the turn", false};
  if (type == "error") {
    const std::string message = detail::member_string(m, "message").value_or("ZeroClaw's gateway reported an error");
    const auto code = detail::member_string(m, "code");
    return Error{code ? fmt::format("{} ({})", message, *code) : message, false};
  }
  // session_start, connected, history_trimmed, plan, and the gateway's broadcasts narrate only.
  return std::nullopt;
}

}  // namespace zeroclaw_detail

namespace {

class ZeroClawStream final : public EventStream {
 public:
  ZeroClawStream(base::Receiver<json> rx, std::shared_ptr<ZeroClawTransport::Socket> socket)
      : rx_(std::move(rx)), socket_(std::move(socket)) {}

  std::expected<std::optional<TransportEvent>, base::RecvError> next(Millis timeout, std::stop_token stop) override {
    if (pending_) {
      TransportEvent e = std::move(*pending_);
      pending_.reset();
      done_ = is_terminal(e);
      return std::optional<TransportEvent>(std::move(e));
    }
    if (done_) return std::optional<TransportEvent>{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
      auto m = rx_.recv(left, stop);
      if (!m && m.error() != base::RecvError::Closed) return std::unexpected(m.error());
      if (!m || m->contains(kSocketEnd)) {
        done_ = true;
        if (socket_->stopped.load())
          return std::optional<TransportEvent>(Error{"Stopped: Kivo closed the chat, which ends ZeroClaw's turn", false});
        const std::string how = m ? (*m)[std::string(kSocketEnd)].get<std::string>() : std::string("closed");
        return std::optional<TransportEvent>(Error{fmt::format("ZeroClaw's gateway closed the chat before the turn ended ({})", how), false});
      }
      auto e = zeroclaw_detail::map_frame(*m, text_seen_, pending_);
      if (!e) continue;
      if (std::holds_alternative<TextDelta>(*e)) text_seen_ = true;
      if (is_terminal(*e)) done_ = true;
      return std::optional<TransportEvent>(std::move(*e));
    }
  }

 private:
  base::Receiver<json> rx_;
  std::shared_ptr<ZeroClawTransport::Socket> socket_;
  std::optional<TransportEvent> pending_;
  bool text_seen_ = false;
  bool done_ = false;
};

}  // namespace

TransportResult<std::unique_ptr<ZeroClawTransport>> ZeroClawTransport::create(const db::HarnessDefinition& d,
                                                                              std::shared_ptr<HarnessConnections> manager,
                                                                              TransportLimits limits) {
  if (!d.transport_config) return transport_fail(fmt::format("ZeroClaw harness '{}' has no gateway address (transport_config)", d.id));
  std::unique_ptr<ZeroClawTransport> t(new ZeroClawTransport());
  t->harness_id_ = d.id;
  t->row_ = d.transport_config;
  t->manager_ = std::move(manager);
  t->limits_ = limits;
  return t;
}

ZeroClawTransport::~ZeroClawTransport() { (void)shutdown(); }

harness_manager::zeroclaw::Gateway ZeroClawTransport::current_gateway() {
  if (manager_)
    if (auto g = manager_->zeroclaw_gateway(harness_id_)) return *g;
  return harness_manager::zeroclaw::gateway_of(row_, false);
}

bool ZeroClawTransport::keeps_conversation() { return current_gateway().session_persistence; }

TransportResult<std::unique_ptr<EventStream>> ZeroClawTransport::invoke(TransportRequest request, std::stop_token stop) {
  (void)shutdown();  // a turn has a socket of its own
  turn_socket_.reset();
  instructions_at_.reset();
  if (manager_) {
    if (auto c = manager_->ensure_connected(harness_id_); !c) return transport_fail(c.error());
    // Another seat's turn may be starting the gateway this moment: wait for it, as long as a
    // launch may take.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (manager_->state(harness_id_) == "connecting" && std::chrono::steady_clock::now() < until && !stop.stop_requested()) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      cv.wait_for(lk, stop, std::chrono::milliseconds(250), [] { return false; });
    }
  }
  std::optional<std::string> token;
  if (manager_) {
    auto t = manager_->gateway_token(harness_id_);
    if (!t) return transport_fail(fmt::format("Kivo could not read ZeroClaw's gateway token: {}", t.error()));
    token = std::move(*t);
  }
  const harness_manager::zeroclaw::Gateway gateway = current_gateway();
  if (auto why = harness_manager::zeroclaw::unusable_port(gateway)) return transport_fail(*why);
  if (!token || base::trim_unicode(*token).empty()) {
    token.reset();
    // A gateway that asks for no pairing takes every request, and has no code to give.
    const auto health = harness_manager::zeroclaw::health(gateway, stop);
    if (!health || health->require_pairing)
      return transport_fail(fmt::format("Kivo holds no token for ZeroClaw's gateway: pair it in Attic > Harness > ZeroClaw with the code "
                                        "the gateway prints ({})",
                                        harness_manager::zeroclaw::new_code_hint(gateway)));
  }
  std::optional<std::string> alias = manager_ ? manager_->agent_alias(harness_id_) : std::nullopt;
  const auto config = harness_manager::zeroclaw::config_path();
  if (!alias || base::trim_unicode(*alias).empty()) {
    auto aliases = harness_manager::zeroclaw::agent_aliases(config);
    if (!aliases.empty()) alias = aliases.front();
  }
  if (!alias || base::trim_unicode(*alias).empty())
    return transport_fail(fmt::format(
        "ZeroClaw needs an agent to talk to: set the agent in the ZeroClaw agent's Harness tab, or add an [agents.<alias>] entry to {}",
        config.string()));
  const std::string session = zeroclaw_session_id(request.participant_id);
  std::string target = fmt::format("{}/ws/chat?agent={}&session_id={}", gateway.path_prefix, query_encode(base::trim_unicode(*alias)), query_encode(session));
  if (request.working_directory && !request.working_directory->empty()) target += "&cwd=" + query_encode(*request.working_directory);
  ws::ConnectOptions options;
  options.target = std::move(target);
  options.headers = {{"Sec-WebSocket-Protocol", std::string(kProtocol)}};
  if (token) options.headers.insert(options.headers.begin(), {"Authorization", "Bearer " + *token});
  options.check_peer = [host = gateway.host, port = gateway.port](int fd) { return harness_manager::zeroclaw::foreign_gateway(fd, host, port); };
  // A gateway with [gateway.tls] enabled is reached with wss://.
  if (gateway.tls) options.tls = ws::TlsOptions{gateway.trusted_files()};
  bool refused = false;
  std::optional<ws::Declined> declined;
  auto client = ws::Client::connect(gateway.host, std::to_string(gateway.port), options, limits_.acknowledgement, stop, &refused, &declined);
  if (!client) {
    if (declined && declined->status == 401)
      return transport_fail(fmt::format("ZeroClaw's gateway refused Kivo's token (HTTP 401: {}); pair it again in Attic > Harness > ZeroClaw",
                                        body_words(declined->body)));
    if (declined)
      return transport_fail(fmt::format("ZeroClaw's gateway refused the chat with agent '{}' (HTTP {}: {})", *alias, declined->status,
                                        body_words(declined->body)));
    return transport_fail(fmt::format("ZeroClaw's gateway at {} {}: {}", gateway.endpoint(),
                                      refused ? "does not answer" : "could not be reached", client.error()));
  }
  // The gateway greets every chat with its session.
  ws::Frame hello = (*client)->read(limits_.acknowledgement);
  if (hello.kind != ws::Frame::Kind::Text) {
    (*client)->cancel();
    return transport_fail(fmt::format("ZeroClaw's gateway did not start the chat session: {}",
                                      hello.kind == ws::Frame::Kind::Close ? ws::render_close(hello.close)
                                      : hello.data.empty()                 ? std::string("the socket ended")
                                                                           : hello.data));
  }
  json start = base::json::parse_outside<json>(hello.data, false);
  if (detail::member_string(start, "type") != "session_start") {
    (*client)->cancel();
    std::optional<TransportEvent> unused;
    if (auto e = zeroclaw_detail::map_frame(start, false, unused); e && std::holds_alternative<Error>(*e))
      return transport_fail(std::get<Error>(*e).message);
    return transport_fail(fmt::format("ZeroClaw's gateway opened the chat with {} instead of session_start", detail::compact(start)));
  }
  auto socket = std::make_shared<Socket>();
  socket->client = *client;
  auto [tx, rx] = base::make_channel<json>();
  socket->events = tx;
  // The reader marks the turn stored as its frame comes, whether the stream still reads (a stop
  // waits for that frame after the stream's reading ended).
  socket->client->start_reading([tx = std::move(tx), seen = socket->seen](ws::Frame&& f) mutable {
    using Kind = ws::Frame::Kind;
    switch (f.kind) {
      case Kind::Text: {
        json v = base::json::parse_outside<json>(f.data, false);
        if (v.is_discarded()) {
          base::log::debug(kLog, "dropping a chat frame that is not JSON");
          return;
        }
        seen->saw(v);
        tx.try_send(std::move(v));
        return;
      }
      case Kind::Binary: return;
      case Kind::Close: tx.try_send(json{{kSocketEnd, ws::render_close(f.close)}}); break;
      case Kind::End: tx.try_send(json{{kSocketEnd, "the socket ended"}}); break;
      case Kind::Error: tx.try_send(json{{kSocketEnd, f.data}}); break;
    }
    seen->reading_over();
    tx.reset();
  });
  // A session the gateway resumed holds the seat's earlier turns (ws.rs handle_socket seeds the
  // agent with them): it is sent only what came since. A new one (a new gateway, a lost session
  // store, persistence off) gets the whole of what Kivo holds.
  // The instructions go with a session's first turn, and again when the agent may have let that
  // copy go (it keeps the last messages within its history cap).
  const uint64_t message_count = detail::first_u64(start, {"/message_count"}).value_or(0);
  const bool resumed = start.value("resumed", false) && message_count > 0;
  std::string content = request.prompt;
  std::optional<uint64_t> instructions_at = request.instructions ? std::optional<uint64_t>(message_count) : std::nullopt;
  if (resumed && request.prompt_since_last_turn) {
    content = *request.prompt_since_last_turn;
    instructions_at.reset();
    if (request.instructions && zeroclaw_detail::may_have_dropped(request.instructions_at, message_count,
                                                                  harness_manager::zeroclaw::history_cap(config, std::string(base::trim_unicode(*alias))))) {
      content = *request.instructions + "\n\n" + content;
      instructions_at = message_count;
    }
  }
  if (auto s = socket->send(json{{"type", "message"}, {"content", content}}); !s) {
    socket->close();
    return transport_fail(fmt::format("Failed sending the turn to ZeroClaw's gateway: {}", s.error()));
  }
  {
    std::lock_guard lk(socket_mu_);
    socket_ = socket;
  }
  turn_socket_ = socket;
  instructions_at_ = instructions_at;
  session_id_ = session;
  token_ = std::move(token);
  gateway_ = gateway;
  return std::unique_ptr<EventStream>(std::make_unique<ZeroClawStream>(std::move(rx), std::move(socket)));
}

TransportResult<void> ZeroClawTransport::interrupt() {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard lk(socket_mu_);
    socket = socket_;
  }
  if (!socket || socket->closed.load() || !session_id_) return {};
  auto answer = api_request(gateway_, token_, "POST", fmt::format("/api/sessions/{}/abort", query_encode(*session_id_)));
  // Cut short on a gateway that answers: it stores the turn as interrupted (ws.rs 1246-1290), also
  // when the socket's close below cancels it, even while it still builds the socket's agent (the
  // turn then begins cancelled). A gateway that does not answer may be gone, with the turn
  // stored nowhere: the next turn sends it again rather than lose it.
  if (answer) socket->cut.store(true);
  std::string status;
  if (answer && answer->status >= 200 && answer->status < 300) {
    const json v = base::json::parse_outside<json>(answer->body, false);
    status = detail::member_string(v, "status").value_or("");
  }
  // "aborted": the gateway cancels the turn, stores it, and only then says so on the socket (ws.rs
  // 1246-1292): the socket stays until that frame comes, so that the turn counts as held exactly
  // when the gateway stored it, however soon after the stop the gateway ends (Kivo quitting ends
  // the gateway it started).
  if (status == "aborted") {
    socket->abort_taken.store(true);
    if (!socket->seen->stored_within(kAbortedFrameWait))
      base::log::info(kLog, "ZeroClaw took the abort but said nothing of the turn within {} ms; it is not counted as held",
                      kAbortedFrameWait.count());
    return {};
  }
  // Anything else ("no_active_response" while the socket's agent is still being built, a refusal,
  // no answer) leaves the turn running there: closing its socket cancels it.
  base::log::info(kLog, "ZeroClaw session abort not taken ({}); closing the chat socket to end the turn",
                  !answer                ? answer.error().to_string()
                  : answer->status / 100 != 2 ? fmt::format("HTTP {}", answer->status)
                                         : fmt::format("status {}", status.empty() ? std::string("none") : status));
  socket->stopped.store(true);
  socket->close();
  return {};
}

HeldTurn ZeroClawTransport::last_turn_held() {
  if (!turn_socket_) return {};
  // A gateway that took the abort stored the turn when its frame came; one whose socket Kivo
  // closed instead stores it as it sees the close, unless Kivo ended it (it handles no signal, and
  // stores nothing of a turn it had not ended).
  const Socket& s = *turn_socket_;
  return {s.seen->stored.load() || (!s.abort_taken.load() && s.cut.load() && !server_ended_by_kivo()), instructions_at_};
}

bool ZeroClawTransport::server_ended_by_kivo() { return manager_ && manager_->ended_launched_server(harness_id_); }

base::http::Result<base::http::FullResponse> ZeroClawTransport::api_request(const harness_manager::zeroclaw::Gateway& gateway,
                                                                            const std::optional<std::string>& token,
                                                                            const std::string& method, const std::string& path,
                                                                            std::optional<Millis> total) {
  base::http::Options o;
  o.connect_timeout = std::chrono::milliseconds(2000);
  o.total_timeout = total.value_or(limits_.http_request);
  o.ignore_proxy_environment = true;
  o.check_peer = [host = gateway.host, port = gateway.port](int fd) { return harness_manager::zeroclaw::foreign_gateway(fd, host, port); };
  o.trusted_files = gateway.trusted_files();
  base::http::Request r;
  r.method = method;
  r.url = gateway.url(path);
  if (token) r.headers.push_back({"Authorization", "Bearer " + *token});
  return base::http::Client(o).fetch(std::move(r));
}

TransportResult<void> ZeroClawTransport::forget_conversation(const std::optional<std::string>& participant_id) {
  // Without persistence the gateway keeps no session past its socket.
  const harness_manager::zeroclaw::Gateway gateway = current_gateway();
  if (!gateway.session_persistence) return {};
  if (auto why = harness_manager::zeroclaw::unusable_port(gateway)) return transport_fail(*why);
  std::optional<std::string> token;
  if (manager_) {
    auto t = manager_->gateway_token(harness_id_);
    if (!t) return transport_fail(fmt::format("Kivo could not read ZeroClaw's gateway token: {}", t.error()));
    if (*t && !base::trim_unicode(**t).empty()) token = std::move(*t);
  }
  // api.rs handle_api_session_delete takes the stored key itself when the id holds a "_", else
  // "gw_<id>" (the key ws.rs gives a chat's session): the key is sent, so a seat's id with "_" in
  // it names its own session too.
  const std::string session = zeroclaw_session_id(participant_id);
  // The user waits on it (a deletion asks first): a gateway that does not answer soon is said to.
  auto answer = api_request(gateway, token, "DELETE", "/api/sessions/" + query_encode("gw_" + session), Millis(5000));
  if (!answer)
    return transport_fail(fmt::format("ZeroClaw's gateway at {} could not be reached to forget the seat's session: {}", gateway.endpoint(),
                                      answer.error().to_string()));
  // 404: it holds no such session (never made, or already deleted).
  if ((answer->status >= 200 && answer->status < 300) || answer->status == 404) return {};
  if (answer->status == 401)
    return transport_fail(fmt::format("ZeroClaw's gateway refused Kivo's token (HTTP 401: {}); pair it again in Attic > Harness > ZeroClaw",
                                      body_words(answer->body)));
  return transport_fail(fmt::format("ZeroClaw's gateway did not delete the seat's session (HTTP {}: {})", answer->status, body_words(answer->body)));
}

TransportResult<void> ZeroClawTransport::shutdown() {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard lk(socket_mu_);
    socket = std::exchange(socket_, nullptr);
  }
  if (socket) socket->close();
  return {};
}

TransportResult<void> ZeroClawTransport::answer_approval(const std::string& request_id, ApprovalDecision decision) {
  std::shared_ptr<Socket> socket;
  {
    std::lock_guard lk(socket_mu_);
    socket = socket_;
  }
  if (!socket) return transport_fail("No ZeroClaw turn is running to answer");
  if (request_id.empty()) return transport_fail("ZeroClaw's request has no id to answer");
  if (auto s = socket->send(json{{"type", "approval_response"}, {"request_id", request_id}, {"decision", decision_word(decision)}}); !s)
    return transport_fail(fmt::format("Failed answering ZeroClaw's request: {}", s.error()));
  return {};
}

}  // namespace kivo::transport
