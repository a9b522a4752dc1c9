// Requests an attacker on this machine could send: each is refused or cut off, and the server goes
// on answering /health afterwards.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <thread>

#include "http_support.hpp"
#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;
using nlohmann::json;

namespace {

httplib::Result post(uint16_t port, const std::string& path, const std::string& body, httplib::Headers h = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  return c.Post(path, h, body, "application/json");
}

// /health answers on a fresh connection (a few tries while the server frees what the attack held).
void expect_healthy(uint16_t port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    auto r = c.Get("/health");
    if (r && r->status == 200 && r->body == "ok") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "/health no longer answers";
}

std::string head(uint16_t port, const std::string& extra) {
  return "POST /kivo/mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
}

}  // namespace

TEST(McpHostile, DeepNestingIsAParseError) {
  RunningServer srv;
  const std::string body =
      R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = post(srv.port, "/kivo/mcp", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(r->body.starts_with("Failed to parse JSON: recursion limit exceeded")) << r->body.substr(0, 80);
  expect_healthy(srv.port);
}

TEST(McpHostile, TrailersAreHeldToTheHeaderLimit) {
  RunningServer srv;
  const std::string body = rpc("ping");
  const std::string chunked = head(srv.port, "Transfer-Encoding: chunked\r\n\r\n") +
                              fmt::format("{:x}\r\n{}\r\n0\r\n", body.size(), body);
  {
    // One trailer field larger than a field can be.
    RawSocket s(srv.port);
    s.send(chunked + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(s.read_until("\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  }
  expect_healthy(srv.port);
  {
    // Trailer lines without end.
    RawSocket s(srv.port);
    s.send(chunked);
    for (int i = 0; i < 4000 && s.received().empty(); ++i) {
      s.send("X-More: " + std::string(100, 'b') + "\r\n");
      if (i % 100 == 0) s.read_until("\r\n\r\n", std::chrono::milliseconds(0));
    }
    EXPECT_EQ(s.read_until("\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  }
  expect_healthy(srv.port);
  {
    // A small trailer is still fine.
    RawSocket s(srv.port);
    s.send(chunked + "X-Small: 1\r\n\r\n");
    EXPECT_EQ(s.read_until("\r\n\r\n").substr(0, 12), "HTTP/1.1 200");
  }
}

TEST(McpHostile, SecondHostOrOriginIsRefused) {
  RunningServer srv;
  const std::string p = std::to_string(srv.port);
  const std::string body = rpc("ping");
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string cases[] = {
      "Host: 127.0.0.1:" + p + "\r\n" + length,  // the only allowed one
      "Host: 127.0.0.1:" + p + "\r\nHost: attacker.example\r\n" + length,
      "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n" + length,
      "Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:" + p + "\r\nOrigin: http://evil.example\r\n" + length,
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RawSocket s(srv.port);
    s.send("POST /kivo/mcp HTTP/1.1\r\n" + cases[i] + "\r\n" + body);
    EXPECT_EQ(s.read_until("\r\n\r\n").substr(0, 12), i == 0 ? "HTTP/1.1 200" : "HTTP/1.1 403") << cases[i];
  }
  expect_healthy(srv.port);
}

TEST(McpHostile, SessionIdsAreBoundedInLengthAndNumber) {
  RunningServer srv([](McpServerOptions& o) { o.max_sessions = 20; });
  auto ping = [&](const std::string& sid, const std::string& version) {
    auto r = post(srv.port, "/kivo/mcp", rpc("ping"), {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", version}});
    return r ? r->status : -1;
  };
  const std::string longest = "kivo-session-" + std::string(32, 'f');
  EXPECT_EQ(ping(longest, "2025-11-25"), 200);
  EXPECT_EQ(ping(longest + "0", "2025-11-25"), 400);
  EXPECT_EQ(ping("kivo-session-" + std::string(60 * 1024, 'a'), "2025-11-25"), 400);

  // A recovered session keeps its version while remembered; the one idle longest is forgotten
  // first, so a session in use survives a flood of new ones.
  EXPECT_EQ(ping("kivo-session-kept", "2025-03-26"), 200);
  EXPECT_EQ(ping("kivo-session-dropped", "2025-03-26"), 200);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(ping("kivo-session-flood" + std::to_string(i), "2025-11-25"), 200);
    if (i % 10 == 0) { EXPECT_EQ(ping("kivo-session-kept", "2025-03-26"), 200); }
  }
  EXPECT_EQ(ping("kivo-session-kept", "2025-11-25"), 400);     // still remembered with its version
  EXPECT_EQ(ping("kivo-session-dropped", "2025-11-25"), 200);  // forgotten, served as new
  expect_healthy(srv.port);
}

TEST(McpHostile, InitializeAlwaysMakesANewSession) {
  RunningServer srv;
  auto init = post(srv.port, "/kivo/mcp", rpc("initialize", {{"protocolVersion", "2025-06-18"}}));
  ASSERT_TRUE(init);
  const std::string live = init->get_header_value("Mcp-Session-Id");
  auto again = post(srv.port, "/kivo/mcp", rpc("initialize", {{"protocolVersion", "2025-03-26"}}), {{"Mcp-Session-Id", live}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  const std::string fresh = again->get_header_value("Mcp-Session-Id");
  EXPECT_NE(fresh, live);
  EXPECT_TRUE(fresh.starts_with("kivo-session-"));
  // The live session keeps its version.
  auto list = post(srv.port, "/kivo/mcp", rpc("tools/list"), {{"Mcp-Session-Id", live}, {"MCP-Protocol-Version", "2025-06-18"}});
  EXPECT_EQ(list->status, 200);
  auto chosen = post(srv.port, "/kivo/mcp", rpc("initialize", json::object()), {{"Mcp-Session-Id", "kivo-session-mine"}});
  EXPECT_NE(chosen->get_header_value("Mcp-Session-Id"), "kivo-session-mine");
  expect_healthy(srv.port);
}

TEST(McpHostile, UnreadEventStreamIsClosedPastItsLimit) {
  RunningServer srv([](McpServerOptions& o) { o.stream_outbox_limit = 256 * 1024; });
  RawSocket stream(srv.port);
  stream.send("GET /kivo/sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
  const std::string got = stream.read_until("\n\n");
  const auto at = got.find("sessionId=");
  ASSERT_NE(at, std::string::npos) << got;
  const std::string sid = got.substr(at + 10, got.find('\n', at) - at - 10);
  // The stream is never read again; each answer is a large event.
  const std::string call = rpc("tools/call", {{"name", "echo"}, {"arguments", {{"message", std::string(900 * 1024, 'x')}}}});
  int status = 0;
  int posts = 0;
  for (; posts < 100 && status != 404; ++posts) {
    auto r = post(srv.port, "/kivo/mcp?sessionId=" + sid, call);
    ASSERT_TRUE(r);
    status = r->status;
  }
  EXPECT_EQ(status, 404) << "stream still open after " << posts << " unread events";
  expect_healthy(srv.port);
}

// A table full of connections that are all at work (each with an event stream open): one more is
// answered 503 and closed.
TEST(McpHostile, ConnectionsAreBoundedAndHeadersTimed) {
  RunningServer srv([](McpServerOptions& o) {
    o.max_connections = 4;
    o.header_timeout = std::chrono::milliseconds(300);
  });
  {
    std::vector<std::unique_ptr<RawSocket>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<RawSocket>(srv.port));
      held.back()->send("GET /kivo/sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
      ASSERT_NE(held.back()->read_until("sessionId=").find("sessionId="), std::string::npos) << held.back()->received();
    }
    RawSocket extra(srv.port);
    extra.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
    EXPECT_TRUE(extra.wait_closed(std::chrono::seconds(5)));
    EXPECT_EQ(extra.received().substr(0, 12), "HTTP/1.1 503");
  }
  expect_healthy(srv.port);
  // A header begun and never finished: the connection is closed once the header time is up.
  RawSocket slow(srv.port);
  slow.send("GET /health HTTP/1.1\r\nHo");
  EXPECT_TRUE(slow.wait_closed(std::chrono::seconds(5)));
  expect_healthy(srv.port);
}

// A connection that sends nothing holds its place only until its first header is due, a few
// seconds at most: then it is closed with nothing sent, and its place serves another client.
TEST(McpHostile, ASilentConnectionIsClosedWhenItsFirstHeaderIsDue) {
  EXPECT_LE(McpServerOptions{}.first_head_timeout, std::chrono::seconds(10));
  RunningServer srv([](McpServerOptions& o) {
    o.max_connections = 4;
    o.first_head_timeout = std::chrono::milliseconds(300);
  });
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawSocket>(srv.port));
  for (auto& s : silent) {
    EXPECT_TRUE(s->wait_closed(std::chrono::seconds(10)));
    EXPECT_EQ(s->received(), "");
  }
  expect_healthy(srv.port);
  // Once a request was served, the connection may wait for its next one longer than that.
  RawSocket kept(srv.port);
  kept.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
  kept.read_until("ok");
  EXPECT_FALSE(kept.wait_closed(std::chrono::seconds(1)));
}

// 1,100 connections of the user's own, each left waiting after one answered request, where the
// table holds 1,024: each new one closes the one that has waited longest, so every one of them is
// answered, and so is the user's client after them, at once.
TEST(McpHostile, IdleConnectionsOfTheUsersOwnNeverKeepItsClientOut) {
  constexpr size_t kIdle = 1100;
  ASSERT_EQ(McpServerOptions{}.max_connections, 1024u);
  // Both ends of each connection are in this process: the soft descriptor limit is raised to fit.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const rlim_t needed = 2 * kIdle + 512;
  ASSERT_GE(old.rlim_max, needed) << "this test holds " << needed << " descriptors; the hard limit is lower";
  rlimit raised = old;
  raised.rlim_cur = std::max(old.rlim_cur, needed);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  {
    RunningServer srv;
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawSocket>> idle;
    size_t answered = 0;
    for (size_t i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<RawSocket>(srv.port));
      idle.back()->send(health);
      const std::string got = idle.back()->read_until("\r\n\r\nok");
      if (got.starts_with("HTTP/1.1 200") && got.ends_with("\r\n\r\nok")) ++answered;
    }
    EXPECT_EQ(answered, kIdle);
    httplib::Client c("127.0.0.1", srv.port);
    c.set_read_timeout(10, 0);
    auto r = c.Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto init = post(srv.port, "/kivo/mcp", rpc("initialize", {{"protocolVersion", "2025-06-18"}}));
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 200);
    // The first ones made the room.
    EXPECT_TRUE(idle.front()->wait_closed(std::chrono::seconds(10)));
  }
  setrlimit(RLIMIT_NOFILE, &old);
}

// Once half the table is in use, a connection waiting for its next request waits only the short
// bound, while an event stream stays open; below half, it waits on.
TEST(McpHostile, OnceHalfFullAnIdleConnectionWaitsOnlyTheShortBound) {
  RunningServer srv([](McpServerOptions& o) {
    o.max_connections = 4;
    o.crowded_idle_timeout = std::chrono::milliseconds(200);
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n";
  RawSocket stream(srv.port);
  stream.send("GET /kivo/sse HTTP/1.1\r\n" + host);
  ASSERT_NE(stream.read_until("sessionId=").find("sessionId="), std::string::npos);
  {
    RawSocket waiting(srv.port);
    waiting.send("GET /health HTTP/1.1\r\n" + host);
    ASSERT_NE(waiting.read_until("\r\n\r\nok").find("\r\n\r\nok"), std::string::npos);
    EXPECT_TRUE(waiting.wait_closed(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(stream.wait_closed(std::chrono::milliseconds(500)));
  RunningServer roomy([](McpServerOptions& o) {
    o.max_connections = 16;
    o.crowded_idle_timeout = std::chrono::milliseconds(200);
  });
  RawSocket kept(roomy.port);
  kept.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(roomy.port) + "\r\n\r\n");
  ASSERT_NE(kept.read_until("\r\n\r\nok").find("\r\n\r\nok"), std::string::npos);
  EXPECT_FALSE(kept.wait_closed(std::chrono::seconds(1)));
}

// With no descriptor left, a failed accept waits before the next try instead of spinning, and the
// waiting client is served once descriptors are free again.
TEST(McpHostile, OutOfDescriptorsDoesNotSpin) {
  RunningServer srv;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int source = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(source, 0);
  std::vector<int> filler;
  for (;;) {
    int fd = ::dup(source);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  // One descriptor for the client; the server then has none left to accept it with.
  ::close(filler.back());
  filler.pop_back();
  std::optional<RawSocket> waiting;
  waiting.emplace(srv.port);
  const bool connected = waiting->connected();
  waiting->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port) + "\r\n\r\n");
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  for (int fd : filler) ::close(fd);
  ::close(source);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  auto cpu_us = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  // A spinning accept loop burns the whole half second; waiting between tries costs almost none.
  EXPECT_LT(cpu_us(after) - cpu_us(before), 200000L);
  // Once descriptors are free again, the waiting client is served.
  EXPECT_NE(waiting->read_until("ok").find("\r\n\r\nok"), std::string::npos);
  expect_healthy(srv.port);
}

}  // namespace core_mcp_server_test
