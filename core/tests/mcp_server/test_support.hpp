/*
 * Gives the tests a live server with predictable tools and two ways to look at it. RunningServer
 * puts two TestSurface objects and one token registry into the options, starts an McpServer and
 * publishes its address in port and base. A call the server accepts reaches
 * TestSurface::handle_tool_call, which answers through the done callback before it returns.
 * RawSocket works at the byte level and gathers what it receives in one growing buffer that its
 * reading methods share.
 */
#pragma once
// A small tool surface, a raw loopback HTTP helper and a running-server fixture for the MCP server
// tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/mcp_server/agent_tokens.hpp"
#include "core/mcp_server/server.hpp"
#include "core/mcp_server/tool_surface.hpp"

namespace mcp_test {

using namespace kivo::mcp_server;

// Tools: echo (text), whoami (the identity the server passed on, structured), image (one image).
class TestSurface : public McpToolSurface {
 public:
  // The name also feeds server_info and session_prefix, so a test can tell from an answer which
  // surface gave it.
  explicit TestSurface(std::string name = "kivo") : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string session_prefix() const override { return name_ + "-session-"; }
  ServerInfo server_info() const override { return ServerInfo{name_, "0.1.0", std::nullopt}; }
  std::vector<ToolDefinition> all_tools() const override {
    Json schema = {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
    Json empty = {{"type", "object"}, {"properties", Json::object()}};
    Json hints = {{"readOnlyHint", true}};
    return {ToolDefinition{"echo", std::nullopt, "Echoes a message", hints, schema, std::nullopt},
            ToolDefinition{"whoami", std::nullopt, "The caller's identity", hints, empty, std::nullopt},
            ToolDefinition{"image", std::nullopt, "One small image", hints, empty, std::nullopt}};
  }
  // Each path calls done once, on the calling thread. The identity arguments are reported as they
  // came; nothing is checked here.
  void handle_tool_call(ToolCallRequest request, std::optional<std::string> agent_id,
                        std::optional<std::string> participant_id, ToolCallDone done) override {
    calls_++;
    if (request.name == "echo") {
      // Missing arguments, or arguments without a message, give "Echo: " and no error. A message
      // that is not a string makes get throw.
      std::string msg = request.arguments && request.arguments->contains("message")
                            ? request.arguments->at("message").get<std::string>()
                            : "";
      return done(ToolCallResult::text("Echo: " + msg));
    }
    if (request.name == "whoami") {
      Json who = Json::object();
      // An absent identity is written as an explicit null, so both keys are present in each
      // answer.
      who["agent"] = agent_id ? Json(*agent_id) : Json(nullptr);
      who["participant"] = participant_id ? Json(*participant_id) : Json(nullptr);
      return done(ToolCallResult::structured(who));
    }
    if (request.name == "image") {
      ToolCallResult r;
      r.content.emplace_back(ImageContent{"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "image/png"});
      return done(std::move(r));
    }
    // An unknown name is answered with an error result, so done is called here too.
    done(ToolCallResult::error("Unknown tool: " + request.name));
  }
  // Counts calls to unknown tools too, as it goes up before the name is looked at. It is atomic so
  // that one thread can count while another reads.
  std::atomic<int> calls_{0};

 private:
  std::string name_;
};

// A raw HTTP exchange on 127.0.0.1, for what a ready-made client would not send or would hide.
class RawSocket {
 public:
  // A failed connect does not throw; it shows only in connected().
  explicit RawSocket(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return, where SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Reads until `needle` appears in what was read, the peer closes, or the time is up.
  std::string read_until(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The deadline is fixed once, so a peer that trickles bytes cannot stretch the wait beyond the
    // limit.
    auto end = std::chrono::steady_clock::now() + limit;
    // The search covers all that was received since connecting. A needle split over two reads is
    // found, but one that already arrived earlier ends the wait at once.
    while (received_.find(needle) == std::string::npos && !eof_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An orderly close and a receive error such as a reset both count as closed. A poll timeout
      // leaves eof_ false, which is how wait_closed tells the two apart.
      if (n <= 0) {
        eof_ = true;
        break;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  // Reads until the peer closes or the time is up; true when it closed.
  bool wait_closed(std::chrono::milliseconds limit) {
    // The needle begins with a zero byte, which text answers do not contain, so the read goes on
    // until close or timeout. It is built from a counted string because a plain literal would end
    // at that byte.
    read_until(std::string(1, '\0') + "never", limit);
    return eof_;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string received_;
};

// Members are destroyed in reverse order, so the server goes before the fixture lets go of the
// surfaces and tokens.
struct RunningServer {
  std::shared_ptr<TestSurface> kivo = std::make_shared<TestSurface>("kivo");
  std::shared_ptr<TestSurface> party = std::make_shared<TestSurface>("party");
  std::shared_ptr<AgentTokenRegistry> tokens = std::make_shared<AgentTokenRegistry>();
  std::unique_ptr<McpServer> server;
  uint16_t port = 0;
  std::string base;

  RunningServer() : RunningServer([](McpServerOptions&) {}) {}
  // adjust runs after the defaults are set and before the server is built, so it can override any
  // of them. If the start fails, port stays 0 and base empty, and tests check the port first.
  template <class Adjust>
  explicit RunningServer(Adjust adjust) {
    McpServerOptions o;
    o.workspace_surface = kivo;
    o.party_surface = party;
    o.tokens = tokens;
    o.threads = 2;
    o.diagnostics_to_stderr = false;
    adjust(o);
    server = std::make_unique<McpServer>(o);
    auto r = server->start(0);
    if (r) {
      base = *r;
      port = server->port();
    }
  }
};

}  // namespace mcp_test
