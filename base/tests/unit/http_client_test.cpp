/*
 * Runs the HTTP client and the screened fetch against real sockets on this machine, then checks
 * the loopback decision on plain tables of hosts and URLs. The usual path is to register handlers,
 * start a server on its own thread, send a request, and compare what the handler recorded with
 * what the client returned. Handlers run on server threads, so state shared with the test goes
 * through a mutex or an atomic where the two could meet. Handlers that must stall wait for the
 * test's release, which makes the order of events certain instead of timed. The tests that set the
 * proxy variable unset it before their assertions, because the environment belongs to the whole
 * process and a failed ASSERT returns at once.
 */
#include "base/http_client.hpp"
#include "base/screened_fetch.hpp"
#include "testing/silent_port.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  // The release comes first: a handler still blocked in wait_release would otherwise hold up the
  // join until its own wait ran out. A server that was never started has no thread to join.
  ~Loopback() {
    release();
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start(const std::string& host = "127.0.0.1") {
    host_ = host;
    // Binding happens here and not on the thread, so the port is known to url() as soon as start()
    // returns.
    port_ = server.bind_to_any_port(host);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Meaningful only after start(), since the port is 0 until then. An empty path gives the bare
  // origin, which the proxy test uses as the proxy's address.
  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
  // Lets handlers that wait for the test go on.
  void release() {
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification before it sleeps.
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Returns at once when the release has already happened, because the flag is never reset.
  void wait_release() {
    std::unique_lock l(m_);
    // The ten seconds bound a test that never releases. The result is ignored: the handler goes on
    // in either case.
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return released_; });
  }
  // Open to the tests, which register their own handlers on it.
  httplib::Server server;

 private:
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Covers both ways to an answer: fetch() hands back the body already read, while send() hands back
// a response whose headers can be asked for and whose body is read afterwards.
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
  // The same request object goes out a second time, so the first call must have left it usable.
  auto sent = client.send(req);
  ASSERT_TRUE(sent);
  // The server set this name as X-Seen-Auth, so the lookup does not depend on case. A header that
  // is absent gives nullopt, not an empty string.
  EXPECT_EQ(sent->header("x-seen-auth"), "Bearer k");
  EXPECT_EQ(sent->header("missing"), std::nullopt);
  EXPECT_EQ(*sent->read_all(), R"(got:{"a":1})");
}

// The client's own headers go out unless the request asks for only its own; what the request
// names is sent either way, once.
TEST(HttpClient, OnlyTheGivenHeadersWhenAsked) {
  Loopback lb;
  std::mutex m;
  std::string seen;
  // Writes down count and value for each name, so a header sent twice shows as 2 and one left out
  // as "Accept=0: ". The value alone would not tell a duplicate from a single header.
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::string names;
    for (const char* name : {"Accept", "Content-Type", "User-Agent"})
      names += std::string(name) + "=" + std::to_string(req.get_header_value_count(name)) + ":" + req.get_header_value(name) + " ";
    std::lock_guard l(m);
    seen = names;
    res.set_content("ok", "text/plain");
  };
  // The server library keeps a separate handler table for each method, so the path is registered
  // twice.
  lb.server.Post("/h", record);
  lb.server.Delete("/h", record);
  lb.start();
  base::http::Client client;
  struct Case {
    std::string method, body;
    std::vector<base::http::Header> headers;
    bool only_given;
    std::string want;
  };
  // By default even a DELETE without a body carries the form content type. In the last row the
  // caller's lower-case content-type counts as 1 under Content-Type, and User-Agent, which the
  // caller did not name, stays at 0.
  const std::vector<Case> cases = {
      {"POST", "a=1", {}, false, "Accept=1:*/* Content-Type=1:application/x-www-form-urlencoded User-Agent=1:kivo "},
      {"DELETE", "", {}, false, "Accept=1:*/* Content-Type=1:application/x-www-form-urlencoded User-Agent=1:kivo "},
      {"POST", "a=1", {}, true, "Accept=0: Content-Type=0: User-Agent=0: "},
      {"DELETE", "", {}, true, "Accept=0: Content-Type=0: User-Agent=0: "},
      {"POST", "{}", {{"content-type", "application/json"}, {"Accept", "text/plain"}}, true,
       "Accept=1:text/plain Content-Type=1:application/json User-Agent=0: "},
  };
  for (const Case& c : cases) {
    base::http::Request req;
    req.method = c.method;
    req.url = lb.url("/h");
    req.body = c.body;
    req.headers = c.headers;
    req.only_given_headers = c.only_given;
    auto r = client.fetch(req);
    ASSERT_TRUE(r) << r.error().message;
    // Taken only after the fetch has returned and dropped at the end of each round. Held across
    // the next fetch, it would block the handler, which needs the same mutex to answer.
    std::lock_guard l(m);
    EXPECT_EQ(seen, c.want) << c.method << " " << c.only_given;
  }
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
  // The result has two layers: the outer one is false on an error, the inner one is empty at the
  // end of the body. Both must hold before the text is read with a double dereference.
  auto first = r->next_chunk();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "data: 1\n\n");
  // Only now may the server write its second piece. A client that held the body back until its end
  // would have sat in the read above until the handler's wait expired.
  lb.release();
  std::string rest;
  ASSERT_TRUE(r->read_body([&](std::string_view c) { return rest.append(c), true; }));
  EXPECT_EQ(rest, "data: 2\n\n");
  // Asking again after the end is no error: the call succeeds and carries no chunk.
  auto end = r->next_chunk();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// A read with a deadline ends at the deadline and leaves the transfer as it was: what comes
// afterwards is read by the next call.
TEST(HttpClient, AReadsDeadlineEndsThatReadOnly) {
  Loopback lb;
  lb.server.Get("/later", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      lb.wait_release();
      sink.write("data: late\n\n", 12);
      sink.done();
      return true;
    });
  });
  lb.start();
  base::http::Client client;
  auto r = client.send({.url = lb.url("/later")});
  ASSERT_TRUE(r) << r.error().message;
  // The server has sent its head but no body byte, so send() has returned and this read has
  // nothing to deliver within its 100 ms.
  auto early = r->next_chunk_before(std::chrono::steady_clock::now() + Millis(100));
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is_timeout());
  EXPECT_EQ(early.error().message, "Timeout was reached: the caller's deadline passed");
  lb.release();
  // Same response object, new deadline. The deadline is a point in time, not a duration, so it is
  // computed afresh for each call.
  auto late = r->next_chunk_before(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(late && *late) << (late ? "end" : late.error().message);
  EXPECT_EQ(**late, "data: late\n\n");
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  // A port that was free a moment ago and has no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel to pick a free one; getsockname then tells which.
  // The socket never listens and is closed before the client tries the port.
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
  // The two kinds are told apart: a refusal arrives at once and must not look like a limit that
  // ran out.
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_TRUE(r.error().message.starts_with("Couldn't connect to server")) << r.error().message;
}

TEST(HttpClient, IdleAndHeadLimitsAndCancellation) {
  Loopback lb;
  // One byte and then silence: the head and the first chunk arrive, so only the idle limit can
  // notice the stall.
  lb.server.Get("/silent-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      lb.wait_release();
      sink.done();
      return true;
    });
  });
  // Blocks before the handler returns, so not even the status line goes out and the head limit is
  // the one that applies.
  lb.server.Get("/silent-head", [&](const httplib::Request&, httplib::Response& res) {
    lb.wait_release();
    res.set_content("late", "text/plain");
  });
  lb.server.Get("/quick", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  lb.start();
  base::http::Client client;

  // The idle limit runs from the request's start, so it leaves the server room to answer on a
  // loaded machine (200 ms was not always enough in a full parallel run); the stall still shows.
  auto idle = client.send({.url = lb.url("/silent-body"), .idle_timeout = Millis(1000)});
  ASSERT_TRUE(idle) << idle.error().message;
  auto first = idle->next_chunk();
  ASSERT_TRUE(first && *first);
  // Nothing follows the first byte, so this read waits until the idle limit ends it. The message
  // carries the limit that was set, here 1000 ms.
  auto stalled = idle->next_chunk();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is_timeout());
  EXPECT_FALSE(stalled.error().is_connect());
  EXPECT_EQ(stalled.error().message, "Timeout was reached: no data received for 1000 ms");

  auto head = client.send({.url = lb.url("/silent-head"), .head_timeout = Millis(200)});
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is_timeout());
  // The connection itself was made, so a slow answer is a timeout and not a connect error.
  EXPECT_FALSE(head.error().is_connect());
  EXPECT_EQ(head.error().message, "Timeout was reached: no response within 200 ms");
  // On a connection the client keeps from an earlier request, as a turn's second request goes, the
  // silence is still the server's, not a connection that was never made.
  {
    auto quick = client.send({.url = lb.url("/quick")});
    ASSERT_TRUE(quick) << quick.error().message;
    // The body is read to its end so that the connection can be kept and used again by the next
    // request.
    ASSERT_TRUE(quick->read_all());
  }
  auto again = client.send({.url = lb.url("/silent-head"), .head_timeout = Millis(200)});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_timeout());
  EXPECT_FALSE(again.error().is_connect());

  // The stop request comes from a second thread, since send() blocks the test's own. This request
  // names no limits, and its handler stays silent, so the cancellation is what should end it.
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(Millis(100));
    stop.request_stop();
  });
  auto cancelled = client.send({.url = lb.url("/silent-head")}, stop.get_token());
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  lb.release();
}

TEST(HttpClient, HonoursTheProxyVariables) {
  Loopback proxy;
  std::string seen_target;
  // A client that uses a proxy for plain http puts the whole URL in the request line, so the
  // pattern has to match more than a path, and the recorded target shows the full URL.
  proxy.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen_target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Made after the environment is set up. Both spellings of no_proxy are cleared, since an entry
  // there could exempt the host and bypass the proxy.
  base::http::Client client;
  // Names under .invalid are reserved and never resolve, so an answer can come only through the
  // proxy.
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
  // Listening starts before the server thread does, so the client can connect even if accept has
  // not been called yet.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    // One chunk of 5 bytes, "hello", and then no closing chunk of size 0. Without that mark the
    // end of the connection is not the end of the body.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    (void)::send(c, head.data(), head.size(), 0);
    ::close(c);
  });
  base::http::Client client;
  // The head is complete, so send() succeeds. The damage shows only when the body is read.
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"});
  ASSERT_TRUE(r) << r.error().message;
  auto all = r->read_all();
  server.join();
  ::close(fd);
  ASSERT_FALSE(all);
  // Neither a timeout nor a failed connection nor a cancellation, so it falls under the general
  // kind. The five bytes that did arrive are not passed off as a whole body.
  EXPECT_EQ(all.error().kind, base::http::Error::Kind::Other);
  EXPECT_EQ(all.error().message, "Transferred a partial file: transfer closed with outstanding read data remaining");
}

TEST(HttpClient, PercentEncodesReservedCharacters) {
  // Letters, digits, hyphen, dot, underscore and tilde stay as they are.
  EXPECT_EQ(base::http::percent_encode("gemini-1.5_pro~x"), "gemini-1.5_pro~x");
  // A slash is encoded too, so the result fits into a single path segment or query value. A space
  // becomes %20, not a plus sign.
  EXPECT_EQ(base::http::percent_encode("a/b?c=d&e f:g"), "a%2Fb%3Fc%3Dd%26e%20f%3Ag");
}

// ---- the screened fetch ----

// Admits 127.0.0.1 only, as a test's relaxed screen; anything else gets the real screen's answer.
std::optional<std::string> only_first_loopback(const sockaddr* a, size_t n) {
  // The family is checked before the cast, which holds only for IPv4. The address is stored in
  // network order, so it is turned round before it is compared: 0x7F000001 is 127.0.0.1. No text
  // means the address is admitted.
  if (a->sa_family == AF_INET && ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == 0x7F000001)
    return std::nullopt;
  return base::http::address_refusal(a, n);
}

TEST(ScreenedFetch, TheRealScreenKeepsLoopbackAwayAndOtherSchemesNeverConnect) {
  Loopback lb;
  int hits = 0;
  lb.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("secret", "text/plain");
  });
  lb.start();
  // Default options, and so the real screen. The server is up and would answer, which makes the
  // refusal the screen's doing.
  auto r = base::http::screened_fetch({.url = lb.url("/x")}, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_NE(r.error().message.find("refused to connect to 127.0.0.1: a loopback address is not fetched"), std::string::npos)
      << r.error().message;
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", " http://127.0.0.1/x", "kivo://x"}) {
    // The address screen is switched off, so the refusal must come from the check of the scheme.
    // The URL with a leading space is refused as well: it is not trimmed first.
    auto other = base::http::screened_fetch({.url = url}, {.screen = nullptr});
    ASSERT_FALSE(other) << url;
    EXPECT_EQ(other.error().message, "only http and https URLs can be fetched") << url;
  }
  // No handler ran in any of these cases, so the errors were not raised after an answer had been
  // fetched.
  EXPECT_EQ(hits, 0);
}

TEST(ScreenedFetch, ARelaxedScreenStillIgnoresTheProxyAndScreensEveryRedirect) {
  Loopback lb;
  lb.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
  std::string second;
  // The target is captured by reference because it contains the port, which is known only after
  // start(). It is filled in before the first request.
  lb.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(second); });
  lb.start();
  second = lb.url("/ok");
  second.replace(second.find("127.0.0.1"), 9, "127.0.0.2");
  // A proxy that does not exist: a request sent through it would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const base::http::ScreenedOptions relaxed{.screen = only_first_loopback};
  auto ok = base::http::screened_fetch({.url = lb.url("/ok")}, relaxed);
  // HTTP scheme in upper case is still http.
  std::string upper = lb.url("/ok");
  upper.replace(0, 4, "HTTP");
  auto upper_ok = base::http::screened_fetch({.url = upper}, relaxed);
  // The first hop goes to an admitted address and the second does not, so a screen applied only to
  // the first URL would let this through to the connect.
  auto redirected = base::http::screened_fetch({.url = lb.url("/away")}, relaxed);
  ::unsetenv("http_proxy");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "fine");
  ASSERT_TRUE(upper_ok) << upper_ok.error().message;
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().message.find("refused to connect to 127.0.0.2"), std::string::npos)
      << redirected.error().message;
}

// A redirect to another origin (here 127.0.0.2, or another port) carries none of the request's own
// headers; one within the origin carries them all. A 303, and a POST answered 301 or 302, go on
// as a GET without the body and the headers that describe it; a 307 or 308 keeps both. Too many
// redirects fail in libcurl's words.
TEST(ScreenedFetch, ARedirectToAnotherOriginCarriesNoneOfTheRequestsOwnHeaders) {
  std::mutex m;
  std::vector<std::string> seen;
  // Builds a handler that notes which server was reached and what arrived there. The label is
  // captured by value because the parameter is gone by the time the handler runs.
  const auto record = [&](const char* who) {
    return [&, who](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(m);
      seen.push_back(fmt::format("{} {} key={} type={} body={}", who, req.method, req.get_header_value("X-Api-Key"),
                                 req.get_header_value("Content-Type"), req.body));
      res.set_content("ok", "text/plain");
    };
  };
  // These two start before the main server's routes are set up, since the redirects need their
  // ports. One differs from the main server in address, the other only in port.
  Loopback other, elsewhere;
  other.server.Get("/x", record("other"));
  other.server.Post("/x", record("other"));
  other.start("127.0.0.2");
  elsewhere.server.Get("/x", record("port"));
  elsewhere.start();
  Loopback lb;
  lb.server.Get("/x", record("same"));
  lb.server.Post("/x", record("same"));
  // A bare path such as "/x" stays within the origin, while a full URL leaves it.
  const auto to = [](std::string where, int status) {
    return [where, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(where, status); };
  };
  lb.server.Get("/same", to("/x", 302));
  lb.server.Get("/away", to(other.url("/x"), 302));
  lb.server.Get("/port", to(elsewhere.url("/x"), 301));
  lb.server.Post("/see-other", to("/x", 303));
  lb.server.Post("/moved", to("/x", 301));
  lb.server.Post("/keep", to("/x", 307));
  lb.server.Post("/keep-away", to(other.url("/x"), 308));
  lb.server.Get("/loop", to("/loop", 302));
  lb.start();
  struct Case {
    std::string method, path, seen;
  };
  // The handlers that redirect record nothing; each row is what the final server saw. For /moved
  // the POST arrives as a GET, its Content-Type gone with the body but the key still there. For
  // /keep-away the method and body "b" survive while both headers are dropped.
  const Case cases[] = {
      {"GET", "/same", "same GET key=secret type=text/plain body="},
      {"GET", "/away", "other GET key= type= body="},
      {"GET", "/port", "port GET key= type= body="},
      {"POST", "/see-other", "same GET key=secret type= body="},
      {"POST", "/moved", "same GET key=secret type= body="},
      {"POST", "/keep", "same POST key=secret type=text/plain body=b"},
      {"POST", "/keep-away", "other POST key= type= body=b"},
  };
  const base::http::ScreenedOptions any{.screen = nullptr};
  for (const Case& c : cases) {
    {
      // In a scope of its own so the mutex is free again before the fetch, whose handler takes it.
      std::lock_guard l(m);
      seen.clear();
    }
    // Only the given headers are sent; otherwise the client's default Content-Type could fill the
    // type field that some rows expect to be empty.
    auto r = base::http::screened_fetch(
        {.method = c.method, .url = lb.url(c.path), .headers = {{"X-Api-Key", "secret"}, {"Content-Type", "text/plain"}},
         .body = c.method == "POST" ? "b" : "", .only_given_headers = true},
        any);
    ASSERT_TRUE(r) << c.path << ": " << r.error().message;
    EXPECT_EQ(r->status, 200) << c.path;
    std::lock_guard l(m);
    // Comparing the whole list also shows that exactly one request reached a recording handler.
    EXPECT_EQ(seen, std::vector<std::string>{c.seen}) << c.path;
  }
  // The path redirects to itself: the first request and two followed redirects are allowed, and
  // the third redirect exceeds the maximum of 2.
  auto looped = base::http::screened_fetch({.url = lb.url("/loop")}, {.max_redirects = 2, .screen = nullptr});
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message, "Number of redirects hit maximum amount: Maximum (2) redirects followed");
  // Not followed at all: the redirect is the answer.
  auto kept = base::http::screened_fetch({.url = lb.url("/away")}, {.max_redirects = 0, .screen = nullptr});
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 302);
}

TEST(ScreenedFetch, BodiesOverTheLimitFailWhetherDeclaredOrNot) {
  Loopback lb;
  const std::string big(5000, 'x');
  // A body set this way is announced with its length, so its size is known before any of it is
  // read.
  lb.server.Get("/declared", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  lb.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // Five pieces of 1000 bytes with no length announced. After four the total is 4000 and still
      // fits; the fifth makes 5000 and passes the limit of 4096.
      for (int i = 0; i < 5; ++i) sink.write(big.data(), 1000);
      sink.done();
      return true;
    });
  });
  lb.start();
  const base::http::ScreenedOptions capped{.max_bytes = 4096, .screen = only_first_loopback};
  for (const char* path : {"/declared", "/chunked"}) {
    auto r = base::http::screened_fetch({.url = lb.url(path)}, capped);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, "the body is larger than the limit of 4096 bytes") << path;
  }
  // A body exactly as large as the limit is accepted; only a larger one fails.
  auto exact = base::http::screened_fetch({.url = lb.url("/declared")}, {.max_bytes = 5000, .screen = only_first_loopback});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 5000u);
}

// Whatever a server sends, a body read whole stops at its limit and the connection goes with it:
// the server's endless answer sees its client leave.
TEST(HttpClient, WholeBodiesAreBoundedAndTheRestIsDropped) {
  Loopback lb;
  std::mutex m;
  std::condition_variable cv;
  int left = 0;
  lb.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // An error status, so the limit is shown to hold for failed answers as well.
    res.status = 500;
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      const std::string piece(64u << 10, 'x');
      // Up to 16384 pieces of 64 KiB, which is 1 GiB: far more than the client accepts, yet
      // finite. The loop normally ends early, when a write fails because the client has gone.
      for (int i = 0; i < 16384 && sink.write(piece.data(), piece.size()); ++i) {
      }
      std::lock_guard l(m);
      ++left;
      cv.notify_all();
      return false;
    });
  });
  lb.server.Get("/declared", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'y'), "text/plain"); });
  lb.start();
  base::http::Client client({.max_body_bytes = 4096});
  auto whole = client.fetch({.url = lb.url("/endless")});
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().too_large);
  EXPECT_EQ(whole.error().message, "the body is larger than the limit of 4096 bytes");
  auto declared = client.fetch({.url = lb.url("/declared")});
  ASSERT_FALSE(declared);
  EXPECT_TRUE(declared.error().too_large);
  // The request's own limit replaces the client's 4096, and 5000 bytes are just within it.
  auto own = client.fetch({.url = lb.url("/declared"), .max_body_bytes = 5000});
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->body, std::string(5000, 'y'));
  auto sent = client.send({.url = lb.url("/endless")});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status(), 500);
  // Unlike a whole read, a prefix that stops short is a success: it returns the first 100 bytes
  // and sets the cut flag.
  auto start = sent->read_prefix(100);
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(start->text, std::string(100, 'x'));
  EXPECT_TRUE(start->cut);
  // Cutting the body gave up the transfer, so a further read is an error and not an end of body.
  EXPECT_FALSE(sent->next_chunk());
  sent = client.send({.url = lb.url("/declared")});
  ASSERT_TRUE(sent);
  // The prefix length equals the body length, so nothing was left out and the cut flag stays
  // false.
  auto all = sent->read_prefix(5000);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->cut);
  EXPECT_EQ(all->text.size(), 5000u);
  std::unique_lock l(m);
  // Two requests went to the endless path, one through fetch() and one through send(), so two
  // handlers must notice the loss. They do so in their own time, hence the wait.
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return left == 2; }));
}

// A header HTTP does not allow (a line break, a NUL or another control character in its value, a
// name that is no token) fails the request before anything is sent: no connection is even made,
// so no header or request can be slipped in. A tab and text past ASCII are values HTTP allows.
TEST(HttpClient, AHeaderHttpDoesNotAllowFailsBeforeAnythingIsSent) {
  Loopback lb;
  std::string seen;
  lb.server.Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("X-Note");
    res.set_content("ok", "text/plain");
  });
  lb.start();
  testing_support::SilentPort nobody;
  ASSERT_NE(nobody.port(), 0);
  struct Case {
    base::http::Header header;
    std::string error;
  };
  // Text with a NUL is built with an explicit length, since a plain literal would end there:
  // ("a\0b", 3) keeps all three bytes. The errors name the header but do not repeat a bad value,
  // and a bad name is shown with its control characters escaped.
  const Case cases[] = {
      {{"X-Api-Key", "a\r\nX-Injected: 1"}, "the value of the header X-Api-Key is not valid in HTTP: it holds a line break"},
      {{"X-Api-Key", "a\r\nContent-Length: 0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"},
       "the value of the header X-Api-Key is not valid in HTTP: it holds a line break"},
      {{"X-Api-Key", "a\nb"}, "the value of the header X-Api-Key is not valid in HTTP: it holds a line break"},
      {{"X-Api-Key", std::string("a\0b", 3)}, "the value of the header X-Api-Key is not valid in HTTP: it holds a NUL byte"},
      {{"X-Api-Key", "a\x01"}, "the value of the header X-Api-Key is not valid in HTTP: it holds a control character"},
      {{"X-Injected: 1\r\nX-Api-Key", "v"}, R"(the header name "X-Injected: 1\r\nX-Api-Key" is not valid in HTTP)"},
      {{"X-A\nB", "v"}, R"(the header name "X-A\nB" is not valid in HTTP)"},
      {{std::string("X\0", 2), "v"}, R"(the header name "X\0" is not valid in HTTP)"},
      {{"Two Words", "v"}, R"(the header name "Two Words" is not valid in HTTP)"},
      {{"", "v"}, R"(the header name "" is not valid in HTTP)"},
  };
  base::http::Options bounded;
  bounded.total_timeout = Millis(10'000);  // a request that went out would wait on the silent listener
  base::http::Client client(bounded);
  for (const Case& c : cases) {
    // The check must hold whether or not the client adds its own headers.
    for (const bool only_given : {false, true}) {
      // A valid header stands before the bad one, so a single bad entry fails the whole request
      // and is not merely dropped.
      auto r = client.fetch({.method = "POST", .url = nobody.origin() + "/x", .headers = {{"Accept", "*/*"}, c.header}, .body = "b", .only_given_headers = only_given});
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_FALSE(nobody.anyone_connected());
  // The look sees a request that does go out (and waits there for an answer that never comes).
  auto waited = client.fetch({.url = nobody.origin() + "/x", .headers = {{"X-Api-Key", "fine"}}, .total_timeout = Millis(2000)});
  EXPECT_FALSE(waited);
  EXPECT_TRUE(nobody.anyone_connected());
  // The tab and the two bytes of a UTF-8 letter must arrive unchanged.
  auto fine = client.fetch({.url = lb.url("/h"), .headers = {{"X-Note", "a\tb \xc3\xa9"}}});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(seen, "a\tb \xc3\xa9");
}

// A peer check sees the connected socket before the request goes out: a refusal fails the request
// with its text and the server never reads a request.
TEST(HttpClient, APeerCheckRefusesBeforeTheRequestIsSent) {
  Loopback lb;
  std::atomic<int> served = 0;
  lb.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("ok", "text/plain");
  });
  lb.start();
  std::atomic<int> asked = 0;
  // Captured by reference, so the test can change the answer of a check already given to the
  // client.
  bool refuse = true;
  base::http::Options o;
  // No text lets the request go on; a text refuses the peer and becomes the error message. That
  // getpeername succeeds shows the socket is already connected when the check runs.
  o.check_peer = [&](int fd) -> std::optional<std::string> {
    ++asked;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    if (refuse) return std::string("not this listener");
    return std::nullopt;
  };
  base::http::Client client(o);
  auto refused = client.fetch({.url = lb.url("/x"), .headers = {{"Authorization", "Basic c2VjcmV0"}}});
  ASSERT_FALSE(refused);
  // A refused peer is reported as a connect error, although the TCP connection itself was made.
  EXPECT_TRUE(refused.error().is_connect());
  EXPECT_EQ(refused.error().message, "not this listener");
  EXPECT_EQ(served.load(), 0);
  refuse = false;
  auto fine = client.fetch({.url = lb.url("/x")});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->body, "ok");
  EXPECT_EQ(served.load(), 1);
  // At least one check for each of the two fetches. The bound is not exact, so further connections
  // would not fail the test.
  EXPECT_GE(asked.load(), 2);
}

// Loopback is what the address parses to, never what a name starts with: a key or a release goes
// over plain http only to this machine.
TEST(Loopback, DecidedOnTheParsedAddress) {
  const struct {
    const char* host;
    bool loopback;
  } hosts[] = {
      {"127.0.0.1", true},         {"127.5.6.7", true},         {"127.255.255.254", true}, {"[::1]", true},
      {"::1", true},               {"[0:0:0:0:0:0:0:1]", true}, {"localhost", true},       {"LocalHost", true},
      {"127.attacker.example", false}, {"127.0.0.1.nip.io", false}, {"127.0.0.1.", false},   {"0x7f.1", false},
      {"0x7f000001", false},       {"2130706433", false},       {"127.1", false},          {"0177.0.0.1", false},
      {"128.0.0.1", false},        {"126.255.255.255", false},  {"[::2]", false},          {"[::ffff:10.0.0.1]", false},
      {"localhost.example", false}, {"localhost.", false},      {"", false},               {"[]", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(base::http::is_loopback_host(h.host), h.loopback) << h.host;

  // With https any host passes; with http the host itself must be loopback. What stands before an
  // @ is user information and what follows a # is a fragment, so neither counts as the host. A
  // malformed port or stray text after the bracket is refused, and so is ftp even to loopback.
  const struct {
    const char* url;
    bool allowed;
  } urls[] = {
      {"https://127.attacker.example/x", true},
      {"http://127.0.0.1:8080/engine.tar.gz", true},
      {"http://127.9.9.9/x", true},
      {"http://[::1]:80/x", true},
      {"http://localhost/x", true},
      {"http://127.attacker.example/x", false},
      {"http://127.0.0.1.nip.io:8080/x", false},
      {"http://0x7f.1/x", false},
      {"http://[::1]evil.example/x", false},
      {"http://127.0.0.1:80x/x", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const auto& u : urls) EXPECT_EQ(base::http::https_or_loopback(u.url), u.allowed) << u.url;
}

}  // namespace
