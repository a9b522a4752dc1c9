#include "messages.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/ids.hpp"
#include "base/log.hpp"

namespace kivo::mcp_server::detail {

void Diagnostics::line(std::string_view text) const {
  if (base::log::enabled(base::log::Level::info)) base::log::info(kLogTarget, "[MCP] {}", text);
  if (!enabled) return;
  base::log::write_stderr(fmt::format("[MCP] {}\n", text));
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool is_known_protocol_version(std::string_view version) {
  for (auto v : kKnownProtocolVersions) {
    if (v == version) return true;
  }
  return false;
}

std::string negotiate_protocol_version(const std::optional<std::string>& requested) {
  if (requested && is_known_protocol_version(*requested)) return *requested;
  return std::string(kLatestProtocolVersion);
}

SurfaceState::SurfaceState(uint16_t port_, std::shared_ptr<McpToolSurface> surface_, std::string mcp_path_,
                           std::string sse_path_, size_t max_sessions_)
    : port(port_),
      surface(std::move(surface_)),
      mcp_path(std::move(mcp_path_)),
      sse_path(std::move(sse_path_)),
      max_sessions(std::max<size_t>(1, max_sessions_)) {
  session_prefix = surface->session_prefix();
  server_info = surface->server_info();
  tools = surface->all_tools();
  Json list = Json::array();
  for (const auto& t : tools) list.push_back(to_json(t));
  Json result = Json::object();
  result["tools"] = std::move(list);
  tools_list_json = to_compact_text(result);
}

std::optional<SessionInfo> SurfaceState::find_session(const std::string& id) {
  std::lock_guard lock(sessions_mutex);
  auto it = sessions.find(id);
  if (it == sessions.end()) return std::nullopt;
  recent.splice(recent.begin(), recent, it->second.place);
  return it->second.info;
}

void SurfaceState::store_session(const std::string& id, SessionInfo info) {
  std::lock_guard lock(sessions_mutex);
  if (auto it = sessions.find(id); it != sessions.end()) {
    it->second.info = std::move(info);
    recent.splice(recent.begin(), recent, it->second.place);
    return;
  }
  while (sessions.size() >= max_sessions) {
    sessions.erase(recent.back());
    recent.pop_back();
  }
  recent.push_front(id);
  sessions.emplace(id, SessionEntry{std::move(info), recent.begin()});
}

bool SurfaceState::set_log_level(const std::string& id, std::string level) {
  std::lock_guard lock(sessions_mutex);
  auto it = sessions.find(id);
  if (it == sessions.end()) return false;
  it->second.info.log_level = std::move(level);
  return true;
}

size_t SurfaceState::session_count() {
  std::lock_guard lock(sessions_mutex);
  return sessions.size();
}

std::string SurfaceState::new_session_id() const { return session_prefix + base::to_hex(base::random_bytes(16)); }

bool SurfaceState::plausible_session_id(std::string_view id) const {
  return id.size() <= session_prefix.size() + kSessionIdHexDigits;
}

HttpResponse build_plain_http_response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("MCP-Protocol-Version", std::string(kLatestProtocolVersion));
  r.body = std::move(body);
  return r;
}

bool takes_priming_event(std::string_view protocol_version) { return protocol_version >= "2025-11-25"; }

std::string priming_event() {
  return fmt::format("id: {}\nretry: {}\ndata: \n\n", base::to_hex(base::random_bytes(8)), kStreamRetryMs);
}

HttpResponse build_jsonrpc_http_response(const MessageOutcome& outcome, bool accepts_sse) {
  HttpResponse r;
  r.status = 200;
  if (outcome.session_id) r.headers.emplace_back("Mcp-Session-Id", *outcome.session_id);
  r.headers.emplace_back("MCP-Protocol-Version", std::string(kLatestProtocolVersion));
  if (accepts_sse) {
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    if (outcome.prime) r.body = priming_event();
    r.body.reserve(r.body.size() + outcome.json.size() + 24);
    r.body.append("event: message\ndata: ").append(outcome.json).append("\n\n");
  } else {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = outcome.json;
  }
  return r;
}

namespace {

// A header value usable as an identity or session value: present and tab or visible ASCII.
std::optional<std::string> clean_header(const HttpRequest& req, std::string_view name) {
  auto v = req.header(name);
  if (!v || !is_visible_ascii(*v)) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> bearer_token(const HttpRequest& req) {
  auto v = req.header("Authorization");
  if (!v || !is_visible_ascii(*v)) return std::nullopt;
  std::string_view s = *v;
  if (s.size() < 7 || strncasecmp(s.data(), "Bearer ", 7) != 0) return std::nullopt;
  s.remove_prefix(7);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string json_text_of_id(const std::optional<Json>& id) { return id ? to_compact_text(*id) : "null"; }

// Splices a result that is already compact JSON text into a success response.
std::string success_text(const std::optional<Json>& id, std::string_view result_json) {
  std::string out;
  out.reserve(result_json.size() + 48);
  out.append(R"({"jsonrpc":"2.0","id":)").append(json_text_of_id(id)).append(R"(,"result":)").append(result_json).append("}");
  return out;
}

std::string response_text(const JsonRpcResponse& r) { return to_compact_text(to_json(r)); }

struct Identity {
  std::optional<std::string> agent_id;
  std::optional<std::string> participant_id;
  // Set when the token is an agent's that this surface does not admit: the call is refused.
  std::optional<std::string> refusal;
  // Set when X-Kivo-Participant-Id was sent but the bearer token does not prove it: what is wrong
  // with the token.
  std::optional<std::string> participant_refusal;
};

// Identity claims (headers or the process found at initialize) count only when the bearer token
// proves them; otherwise the caller is anonymous.
Identity resolve_identity(const Dependencies& deps, const SurfaceState& state, const HttpRequest& req,
                          const std::optional<std::string>& header_agent,
                          const std::optional<std::string>& header_participant,
                          const std::optional<std::string>& session_agent) {
  Identity out;
  std::optional<AgentIdentity> proven;
  const std::optional<std::string> token = bearer_token(req);
  if (deps.tokens && token) proven = deps.tokens->verify(*token);
  const std::optional<std::string>& claimed = header_agent ? header_agent : session_agent;
  if (!proven) {
    if (claimed || header_participant) deps.diag.line("Identity claimed without a valid bearer token; caller is anonymous");
    if (header_participant)
      out.participant_refusal =
          token ? fmt::format("The bearer token is not valid, so X-Kivo-Participant-Id {} is not proven", *header_participant)
                : fmt::format("No bearer token was sent to prove X-Kivo-Participant-Id {}", *header_participant);
    return out;
  }
  if (claimed && *claimed != proven->agent_id) {
    deps.diag.line(fmt::format("Bearer token belongs to another agent than {}; caller is anonymous", *claimed));
    if (header_participant) out.participant_refusal = fmt::format("The bearer token belongs to another agent than {}", *claimed);
    return out;
  }
  if (state.surface->is_workspace() && !proven->workspace_tools) {
    deps.diag.line(fmt::format("Workspace tools are switched off for agent {}; call refused", proven->agent_id));
    out.refusal = fmt::format("The workspace tools are switched off for agent '{}'", proven->agent_id);
    return out;
  }
  out.agent_id = proven->agent_id;
  if (header_participant) {
    if (proven->participant_id && *proven->participant_id == *header_participant) {
      out.participant_id = header_participant;
    } else {
      deps.diag.line(fmt::format("Participant {} is not covered by the bearer token; ignored", *header_participant));
      out.participant_refusal = fmt::format("The bearer token does not cover participant {}", *header_participant);
    }
  } else {
    out.participant_id = proven->participant_id;
  }
  return out;
}

JsonRpcResponse handle_initialize(const std::optional<Json>& params, const std::optional<Json>& id,
                                  const ServerInfo& info, const Diagnostics& diag) {
  std::optional<std::string> requested;
  if (params) {
    if (auto p = read_initialize_params(*params)) requested = p->protocol_version;
  }
  std::string negotiated = negotiate_protocol_version(requested);
  if (requested) {
    diag.line(fmt::format("Client requested protocolVersion={}, negotiated protocolVersion={}", *requested, negotiated));
  } else {
    diag.line(fmt::format("Client did not provide protocolVersion, defaulting to {}", negotiated));
  }
  InitializeResult result = InitializeResult::default_result();
  result.protocol_version = negotiated;
  result.server_info = info;
  return JsonRpcResponse::success(id, to_json(result));
}

// The answers that need nothing but the method and its parameters. The workspace offers no
// prompts and no resources, so every name asked for is unknown: the protocol's invalid-params
// error, naming it.
std::optional<JsonRpcResponse> fixed_answer(const std::string& method, const std::optional<Json>& params, const std::optional<Json>& id) {
  if (method == "ping" || method == "initialized" || method == "notifications/initialized") {
    return JsonRpcResponse::success(id, Json::object());
  }
  if (method == "prompts/list") return JsonRpcResponse::success(id, Json{{"prompts", Json::array()}});
  if (method == "resources/list") return JsonRpcResponse::success(id, Json{{"resources", Json::array()}});
  struct Lookup {
    const char* method;
    const char* key;
    const char* what;
  };
  static constexpr Lookup kLookups[] = {{"prompts/get", "name", "Prompt"}, {"resources/read", "uri", "Resource"}};
  for (const Lookup& l : kLookups) {
    if (method != l.method) continue;
    const Json* named = nullptr;
    if (params && params->is_object()) {
      if (auto it = params->find(l.key); it != params->end() && it->is_string()) named = &*it;
    }
    if (!named) return JsonRpcResponse::failure(id, -32602, fmt::format("Invalid params: missing field `{}`", l.key));
    Json data = Json::object();
    data[l.key] = *named;
    auto out = JsonRpcResponse::failure(id, -32602, fmt::format("{} not found: {}", l.what, named->get_ref<const std::string&>()));
    if (out.error) out.error->data = std::move(data);
    return out;
  }
  return std::nullopt;
}

constexpr std::string_view kLogLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

// "logging/setLevel": the level is kept with the session. The server sends no log notifications of
// its own yet, so nothing is filtered by it, but the request is answered as the protocol asks.
JsonRpcResponse handle_set_level(SurfaceState& state, const std::optional<std::string>& session_id,
                                 const std::optional<Json>& params, const std::optional<Json>& id) {
  const Json* level = nullptr;
  if (params && params->is_object()) {
    if (auto it = params->find("level"); it != params->end()) level = &*it;
  }
  if (!level || !level->is_string())
    return JsonRpcResponse::failure(id, -32602, "Invalid params: missing field `level`");
  const auto& text = level->get_ref<const std::string&>();
  if (std::find(std::begin(kLogLevels), std::end(kLogLevels), text) == std::end(kLogLevels))
    return JsonRpcResponse::failure(id, -32602, fmt::format("Invalid params: unknown log level \"{}\"", text));
  if (session_id) state.set_log_level(*session_id, text);
  return JsonRpcResponse::success(id, Json::object());
}

// "completion/complete": the workspace has neither prompts nor resource templates with arguments,
// so every well-formed request has no suggestions.
JsonRpcResponse handle_complete(const std::optional<Json>& params, const std::optional<Json>& id) {
  if (!params || !params->is_object()) return JsonRpcResponse::failure(id, -32602, "Invalid params: expected an object");
  auto ref = params->find("ref");
  if (ref == params->end() || !ref->is_object()) return JsonRpcResponse::failure(id, -32602, "Invalid params: missing field `ref`");
  auto type = ref->find("type");
  if (type == ref->end() || !type->is_string() ||
      (type->get_ref<const std::string&>() != "ref/prompt" && type->get_ref<const std::string&>() != "ref/resource"))
    return JsonRpcResponse::failure(id, -32602, "Invalid params: `ref.type` must be \"ref/prompt\" or \"ref/resource\"");
  auto argument = params->find("argument");
  if (argument == params->end() || !argument->is_object() || !argument->contains("name") || !(*argument)["name"].is_string())
    return JsonRpcResponse::failure(id, -32602, "Invalid params: missing field `argument.name`");
  Json completion = Json::object();
  completion["values"] = Json::array();
  completion["total"] = 0;
  completion["hasMore"] = false;
  return JsonRpcResponse::success(id, Json{{"completion", std::move(completion)}});
}

// A 400 whose body is the JSON-RPC error clients read: the version asked for and the ones this
// request could have used (the session's, or without a session the latest).
HttpResponse version_refusal(const Diagnostics& diag, const std::optional<Json>& id, const std::string& got, std::string_view expected) {
  diag.line(fmt::format("Invalid MCP-Protocol-Version header: got {}, expected {}", got, expected));
  Json data = Json::object();
  data["supported"] = Json::array({std::string(expected)});
  data["requested"] = got;
  auto failure = JsonRpcResponse::failure(
      id, -32000, fmt::format("Bad Request: Unsupported protocol version: {} (supported versions: {})", got, expected));
  if (failure.error) failure.error->data = std::move(data);
  HttpResponse r = build_plain_http_response(400, response_text(failure));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

constexpr std::string_view kMissingVersionWarning =
    "WARNING: Missing MCP-Protocol-Version header; assuming protocol version 2025-03-26 per MCP spec";

}  // namespace

void handle_message(const std::shared_ptr<SurfaceState>& state, const std::shared_ptr<const Dependencies>& deps_ptr,
                    HttpRequest request, MessageContext context, std::function<void(MessageOutcome)> done) {
  const Dependencies& deps = *deps_ptr;
  const Diagnostics& diag = deps.diag;
  auto refuse = [&](HttpResponse r) { done(MessageOutcome{std::move(r), {}, {}}); };

  auto header_agent = clean_header(request, "X-Kivo-Agent-Id");
  auto header_participant = clean_header(request, "X-Kivo-Participant-Id");
  if (header_agent) diag.line(fmt::format("Agent ID from header: {}", *header_agent));
  if (header_participant) diag.line(fmt::format("Participant ID from header: {}", *header_participant));

  std::optional<std::string> session_id;
  if (context.sse_session_id) {
    session_id = context.sse_session_id;
  } else if (auto s = clean_header(request, "Mcp-Session-Id"); s && s->starts_with(state->session_prefix)) {
    // No id this server makes is longer; a longer one is refused before it is looked up or kept.
    if (!state->plausible_session_id(*s)) {
      diag.line("ERROR: Mcp-Session-Id too long");
      return refuse(build_plain_http_response(400, "Invalid Mcp-Session-Id"));
    }
    session_id = std::move(s);
  }
  if (session_id) diag.line(fmt::format("Session ID suffix: {}", session_id->substr(state->session_prefix.size())));

  auto version_header = clean_header(request, "MCP-Protocol-Version");
  const bool accepts_sse = [&] {
    auto a = request.header("Accept");
    return a && is_visible_ascii(*a) && a->find("text/event-stream") != std::string_view::npos;
  }();
  diag.line(fmt::format("accepts_sse: {}", accepts_sse));

  auto parsed = read_json_rpc_request(request.body);
  if (!parsed) {
    std::string text = fmt::format("Failed to parse JSON: {}", parsed.error().message);
    diag.line(fmt::format("ERROR: {}", text));
    return refuse(build_plain_http_response(400, std::move(text)));
  }
  JsonRpcRequest rpc = std::move(*parsed);
  diag.line(fmt::format("Method: {}", rpc.method));
  const bool is_initialize = rpc.method == "initialize";
  const bool is_notification = !rpc.id.has_value();

  // Session and version gate.
  std::optional<SessionInfo> session;
  if (!session_id) {
    if (!is_initialize) {
      if (!version_header) {
        diag.line(kMissingVersionWarning);
      } else if (*version_header != kLatestProtocolVersion) {
        return refuse(version_refusal(diag, rpc.id, *version_header, kLatestProtocolVersion));
      }
    }
  } else {
    session = state->find_session(*session_id);
    if (!session && !is_initialize) {
      // The server was restarted, or the client made the id up: serve it as a new session. The id
      // carries no identity, so nothing is gained by guessing one.
      diag.line(fmt::format("Recovering unknown session {} for method {}", *session_id, rpc.method));
      if (version_header && !is_known_protocol_version(*version_header)) {
        return refuse(version_refusal(diag, rpc.id, *version_header, kLatestProtocolVersion));
      }
      session = SessionInfo{version_header.value_or(std::string(kLatestProtocolVersion)), std::nullopt};
      state->store_session(*session_id, *session);
    }
    if (session) {
      if (!version_header) {
        diag.line(kMissingVersionWarning);
      } else if (*version_header != session->protocol_version) {
        return refuse(version_refusal(diag, rpc.id, *version_header, session->protocol_version));
      }
    }
  }

  const std::optional<std::string> session_agent = session ? session->agent_id : std::nullopt;

  // The version this request speaks: its header's, else its session's (without either, the
  // protocol's 2025-03-26 is assumed).
  const bool prime = takes_priming_event(version_header ? *version_header : session ? session->protocol_version : std::string("2025-03-26"));
  auto finish = [done, is_notification, state, diag, prime](MessageOutcome outcome) {
    if (is_notification) {
      done(MessageOutcome{build_plain_http_response(202, ""), {}, {}});
    } else {
      outcome.prime = outcome.prime || prime;
      done(std::move(outcome));
    }
  };

  if (is_initialize) {
    JsonRpcResponse response = handle_initialize(rpc.params, rpc.id, state->server_info, diag);
    std::string version = response.result->at("protocolVersion").get<std::string>();
    std::string text = response_text(response);
    // Always a new id: keeping the caller's would let it name (and overwrite) a live session.
    const std::string id = state->new_session_id();
    const bool correlate = !header_agent && !session_id && deps.processes && deps.agents;
    auto register_session = [state, deps_ptr, id, version, finish, text = std::move(text)](
                                std::optional<std::string> agent) mutable {
      state->store_session(id, SessionInfo{version, agent});
      deps_ptr->diag.line(fmt::format("Marked session initialized: {}", id));
      deps_ptr->diag.line(fmt::format("Stored negotiated protocol version for {}: {}", id, version));
      deps_ptr->diag.line(fmt::format("Setting Mcp-Session-Id: {}", id));
      MessageOutcome answered{std::nullopt, std::move(text), id};
      answered.prime = takes_priming_event(version);
      finish(std::move(answered));
    };
    if (!correlate) {
      std::optional<std::string> agent = session ? session->agent_id : std::nullopt;
      return register_session(agent);
    }
    // Asking the operating system which process owns the client's end runs child processes;
    // that must not hold up the network threads.
    const uint16_t peer_port = request.peer_port;
    std::thread([deps_ptr, peer_port, peer_inode = request.peer_inode, register_session = std::move(register_session)]() mutable {
      const auto& d = *deps_ptr;
      d.diag.line(fmt::format("New client connecting, attempting TCP correlation on port {}", peer_port));
      std::optional<std::string> agent;
      if (auto pid = d.processes->find_pid_by_local_port(peer_port, peer_inode)) {
        auto cwd = d.processes->working_directory(*pid);
        d.diag.line(fmt::format("Correlated: PID={}, cwd={}", *pid,
                                cwd ? fmt::format("Some(\"{}\")", cwd->string()) : std::string("None")));
        agent = d.agents->register_by_pid(*pid, cwd);
        d.diag.line(fmt::format("Registered agent: {} for PID {}", *agent, *pid));
      } else {
        d.diag.line("TCP correlation failed");
      }
      register_session(std::move(agent));
    }).detach();
    return;
  }

  if (rpc.method == "tools/list") {
    return finish(MessageOutcome{std::nullopt, success_text(rpc.id, state->tools_list_json), std::nullopt});
  }

  if (rpc.method == "tools/call") {
    if (!rpc.params) return finish(MessageOutcome{std::nullopt, response_text(JsonRpcResponse::failure(rpc.id, -32602, "Missing params")), {}});
    auto call = read_tool_call_request(*rpc.params);
    if (!call) {
      return finish(MessageOutcome{
          std::nullopt,
          response_text(JsonRpcResponse::failure(rpc.id, -32602, fmt::format("Invalid params: {}", call.error().message))),
          {}});
    }
    Identity who = resolve_identity(deps, *state, request, header_agent, header_participant, session_agent);
    if (who.refusal) {
      return finish(MessageOutcome{
          std::nullopt, success_text(rpc.id, to_compact_text(to_json(ToolCallResult::error(std::move(*who.refusal))))), std::nullopt});
    }
    auto answer = [id = rpc.id, finish](ToolCallResult result) {
      finish(MessageOutcome{std::nullopt, success_text(id, to_compact_text(to_json(result))), std::nullopt});
    };
    if (who.participant_refusal) {
      state->surface->handle_unproven_participant_call(std::move(*call), std::move(who.agent_id),
                                                       std::move(*who.participant_refusal), std::move(answer));
      return;
    }
    state->surface->handle_tool_call(std::move(*call), std::move(who.agent_id), std::move(who.participant_id), std::move(answer));
    return;
  }

  if (rpc.method == "logging/setLevel") {
    return finish(MessageOutcome{std::nullopt, response_text(handle_set_level(*state, session_id, rpc.params, rpc.id)), std::nullopt});
  }
  if (rpc.method == "completion/complete") {
    return finish(MessageOutcome{std::nullopt, response_text(handle_complete(rpc.params, rpc.id)), std::nullopt});
  }

  if (auto answer = fixed_answer(rpc.method, rpc.params, rpc.id)) {
    return finish(MessageOutcome{std::nullopt, response_text(*answer), std::nullopt});
  }
  finish(MessageOutcome{std::nullopt,
                        response_text(JsonRpcResponse::failure(rpc.id, -32601, fmt::format("Method not found: {}", rpc.method))),
                        std::nullopt});
}

}  // namespace kivo::mcp_server::detail
