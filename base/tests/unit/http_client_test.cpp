#include "base/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using base::http::Millis;

// A loopback server on a free port, stopped and joined on destruction.
class Loopback {
 public:
  Loopback() = default;
  ~Loopback() {
    release();
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Lets handlers that wait for the test go on.
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }
  void wait_release() {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return released_; });
  }
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  Loopback lb;
  lb.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
    res.set_content("got:" + req.body, "text/plain");
  });
  lb.start();
  base::http::Client client;
  base::http::Request req;
  req.method = "POST";
  req.url = lb.url("/echo");
  req.headers = {{"Authorization", "Bearer k"}, {"content-type", "application/json"}};
  req.body = R"({"a":1})";
  auto r = client.fetch(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"(got:{"a":1})");
  auto sent = client.send(req);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("x-seen-auth"), "Bearer k");
  EXPECT_EQ(sent->header("missing"), std::nullopt);
  EXPECT_EQ(*sent->read_all(), R"(got:{"a":1})");
}

TEST(HttpClient, StreamsTheBodyBeforeItEnds) {
  Loopback lb;
  lb.server.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write("data: 1\n\n", 9);
      lb.wait_release();  // the second piece only after the client has seen the first
      sink.write("data: 2\n\n", 9);
      sink.done();
      return true;
    });
  });
  lb.start();
  base::http::Client client;
  auto r = client.send({.url = lb.url("/stream")});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status(), 200);
  auto first = r->next_chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "data: 1\n\n");
  lb.release();
  std::string rest;
  ASSERT_TRUE(r->read_body([&](std::string_view c) { return rest.append(c), true; }));
  EXPECT_EQ(rest, "data: 2\n\n");
  auto end = r->next_chunk();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  // A port that was free a moment ago and has no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  base::http::Client client;
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_TRUE(r.error().message.starts_with("Couldn't connect to server")) << r.error().message;
}

TEST(HttpClient, IdleAndHeadLimitsAndCancellation) {
  Loopback lb;
  lb.server.Get("/silent-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      lb.wait_release();
      sink.done();
      return true;
    });
  });
  lb.server.Get("/silent-head", [&](const httplib::Request&, httplib::Response& res) {
    lb.wait_release();
    res.set_content("late", "text/plain");
  });
  lb.start();
  base::http::Client client;

  auto idle = client.send({.url = lb.url("/silent-body"), .idle_timeout = Millis(200)});
  ASSERT_TRUE(idle);
  auto first = idle->next_chunk();
  ASSERT_TRUE(first && *first);
  auto stalled = idle->next_chunk();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is_timeout());
  EXPECT_FALSE(stalled.error().is_connect());
  EXPECT_EQ(stalled.error().message, "Timeout was reached: no data received for 200 ms");

  auto head = client.send({.url = lb.url("/silent-head"), .head_timeout = Millis(200)});
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is_timeout());
  EXPECT_EQ(head.error().message, "Timeout was reached: no response within 200 ms");

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(Millis(100));
    stop.request_stop();
  });
  auto cancelled = client.send({.url = lb.url("/silent-head")}, stop.get_token());
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  lb.release();
}

TEST(HttpClient, HonoursTheProxyVariables) {
  Loopback proxy;
  std::string seen_target;
  proxy.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen_target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  base::http::Client client;
  auto r = client.fetch({.url = "http://models.example.invalid/v1/models"});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(seen_target, "http://models.example.invalid/v1/models");
}

TEST(HttpClient, BodyCutShortIsAnErrorNotAnEnd) {
  // A raw server: a chunked answer whose connection closes before the last chunk.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    (void)::send(c, head.data(), head.size(), 0);
    ::close(c);
  });
  base::http::Client client;
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"});
  ASSERT_TRUE(r) << r.error().message;
  auto all = r->read_all();
  server.join();
  ::close(fd);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind, base::http::Error::Kind::Other);
  EXPECT_EQ(all.error().message, "Transferred a partial file: transfer closed with outstanding read data remaining");
}

TEST(HttpClient, PercentEncodesReservedCharacters) {
  EXPECT_EQ(base::http::percent_encode("gemini-1.5_pro~x"), "gemini-1.5_pro~x");
  EXPECT_EQ(base::http::percent_encode("a/b?c=d&e f:g"), "a%2Fb%3Fc%3Dd%26e%20f%3Ag");
}

}  // namespace
