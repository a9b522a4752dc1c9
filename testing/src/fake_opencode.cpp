/*
 * Serves a small HTTP API on a loopback port and records what clients send. A posted prompt puts
 * its session id in a queue; an /event stream takes one id, writes the events for it and ends, so
 * each prompt needs a stream of its own. Handlers run on the HTTP library's threads and share
 * their state under mu. One condition variable signals new prompts, aborts and shutdown, which is
 * why every notification wakes all waiters.
 */
#include "testing/fake_opencode.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/ids.hpp"

namespace testing_support {

struct FakeOpenCode::Impl {
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  std::set<std::string> sessions;
  std::vector<std::string> aborts, prompts, auth, mcp;
  std::vector<std::chrono::steady_clock::time_point> abort_times;
  int count = 0;
  bool hold = false;
  bool subagent = false;
  bool silent_abort = false;
  bool stopping = false;

  // Locks mu itself, so handlers call it before taking their own lock; mu is not recursive. A
  // request without the header is logged as an empty string.
  void note(const httplib::Request& r) {
    std::lock_guard l(mu);
    auth.push_back(r.get_header_value("Authorization"));
  }

  explicit Impl(const Options& options) {
    const std::optional<std::string> password = options.password;
    srv.set_socket_options([](socket_t sock) {
      const int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // Only a listening socket takes the deferral; a connection's own socket ignores it.
      const int seconds = 30;
      ::setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    });
    if (options.one_request_a_connection) srv.set_keep_alive_max_count(1);
    srv.set_pre_routing_handler([this, password](const httplib::Request& r, httplib::Response& res) {
      // Runs before any route. Unhandled passes the request on to its route, which logs it; a
      // refused request reaches no route, so it is logged here.
      if (!password || r.get_header_value("Authorization") == "Basic " + ::base::base64_encode("opencode:" + *password))
        return httplib::Server::HandlerResponse::Unhandled;
      note(r);
      res.status = 401;
      res.set_header("www-authenticate", R"(Basic realm="Secure Area")");
      return httplib::Server::HandlerResponse::Handled;
    });
    srv.Get("/global/health", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      res.set_content(R"({"healthy":true,"version":"x"})", "application/json");
    });
    srv.Post("/session", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      std::lock_guard l(mu);
      const std::string id = "ses_" + std::to_string(++count);
      sessions.insert(id);
      res.set_content(R"({"id":")" + id + "\"}", "application/json");
    });
    srv.Post(R"(/session/([^/]+)/prompt_async)", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      std::lock_guard l(mu);
      prompts.push_back(r.body);
      pending.push_back(r.matches[1]);
      cv.notify_all();
      res.status = 204;
    });
    srv.Post(R"(/session/([^/]+)/abort)", [this](const httplib::Request& r, httplib::Response& res) {
      // Taken before any locking, so a wait for mu does not make the abort look later.
      const auto at = std::chrono::steady_clock::now();
      note(r);
      std::unique_lock l(mu);
      abort_times.push_back(at);
      aborts.push_back(r.matches[1]);
      cv.notify_all();
      // Takes the abort and never answers it.
      if (silent_abort) cv.wait_for(l, std::chrono::seconds(5), [&] { return stopping; });
      // With silent_abort set, this is reached only after five seconds or at shutdown; the wait
      // releases mu, so other handlers carry on meanwhile.
      res.set_content("true", "application/json");
    });
    srv.Delete(R"(/session/([^/]+))", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      std::lock_guard l(mu);
      sessions.erase(r.matches[1]);
      res.set_content("true", "application/json");
    });
    srv.Post("/mcp", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      std::lock_guard l(mu);
      mcp.push_back("add " + r.body);
      res.set_content("{}", "application/json");
    });
    srv.Post(R"(/mcp/([^/]+)/disconnect)", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      std::lock_guard l(mu);
      mcp.push_back("disconnect " + std::string(r.matches[1]));
      res.set_content("true", "application/json");
    });
    srv.Get("/event", [this](const httplib::Request& r, httplib::Response& res) {
      note(r);
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        std::unique_lock l(mu);
        // Gives a prompt five seconds to arrive; otherwise the stream ends with no events.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return !pending.empty() || stopping; });
        if (stopping || pending.empty()) {
          sink.done();
          return true;
        }
        const std::string sid = pending.front();
        pending.pop_front();
        // Copied before the unlock, since the writes below run without mu so that a slow client
        // does not block the other handlers. A later hold() or subagent() does not affect this
        // prompt.
        const bool held = hold;
        const bool sub = subagent;
        l.unlock();
        // The `task` tool's session for a subagent, under the seat's (opencode's Session.Info).
        if (sub) {
          const std::string c = "data: {\"type\":\"session.created\",\"properties\":{\"info\":{\"id\":\"" + sid + "-child\",\"parentID\":\"" + sid +
                                "\",\"title\":\"Look (@general subagent)\"}}}\n\n";
          sink.write(c.data(), c.size());
        }
        // "é" cut between two writes; CR LF line ends.
        std::string a = "data: {\"type\":\"message.part.updated\",\"properties\":{\"delta\":\"caf\xC3";
        std::string b = "\xA9\",\"part\":{\"sessionID\":\"" + sid + "\",\"type\":\"text\"}}}\r\n\r\n";
        // Joining these into one write would lose the split: the first ends inside both a UTF-8
        // character (C3 A9) and an event, so a client has to collect bytes before it decodes or
        // parses them.
        sink.write(a.data(), a.size());
        sink.write(b.data(), b.size());
        if (held) {
          std::unique_lock l2(mu);
          // Aborts are never removed from the list, so one that came before this wait counts too.
          // After five seconds without one the error event is sent anyway.
          cv.wait_for(l2, std::chrono::seconds(5), [&] { return std::ranges::find(aborts, sid) != aborts.end() || stopping; });
          l2.unlock();
          const std::string e = "data: {\"type\":\"session.error\",\"properties\":{\"sessionID\":\"" + sid + "\",\"error\":{\"message\":\"aborted\"}}}\n\n";
          sink.write(e.data(), e.size());
        } else {
          // Here the event's type stands on the event: line, not in the JSON as above.
          const std::string idle = "event: session.idle\ndata: {\"properties\":{\"sessionID\":\"" + sid + "\"}}\n\n";
          sink.write(idle.data(), idle.size());
        }
        sink.done();
        return true;
      });
    });
    // The port is known before the thread starts and does not change after, so port() reads it
    // without a lock. The loop below holds the constructor until the server runs, so a request can
    // follow at once.
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Impl() {
    {
      std::lock_guard l(mu);
      // Set before the server is stopped, or handlers in a timed wait could hold up the join for
      // as long as five seconds.
      stopping = true;
      cv.notify_all();
    }
    srv.stop();
    thread.join();
  }
};

FakeOpenCode::FakeOpenCode(std::optional<std::string> password) : FakeOpenCode(Options{std::move(password)}) {}
FakeOpenCode::FakeOpenCode(Options options) : impl_(std::make_unique<Impl>(options)) {}
FakeOpenCode::~FakeOpenCode() = default;

int FakeOpenCode::port() const { return impl_->port; }
// This switch and the two below have no way back, and affect only what is handled after the call.
void FakeOpenCode::hold() {
  std::lock_guard l(impl_->mu);
  impl_->hold = true;
}
void FakeOpenCode::subagent() {
  std::lock_guard l(impl_->mu);
  impl_->subagent = true;
}
void FakeOpenCode::silent_abort() {
  std::lock_guard l(impl_->mu);
  impl_->silent_abort = true;
}
// Deleted sessions are gone from this copy, while the logs returned below only grow.
std::set<std::string> FakeOpenCode::sessions() {
  std::lock_guard l(impl_->mu);
  return impl_->sessions;
}
std::vector<std::string> FakeOpenCode::aborts() {
  std::lock_guard l(impl_->mu);
  return impl_->aborts;
}
std::vector<std::chrono::steady_clock::time_point> FakeOpenCode::abort_times() {
  std::lock_guard l(impl_->mu);
  return impl_->abort_times;
}
std::vector<std::string> FakeOpenCode::prompts() {
  std::lock_guard l(impl_->mu);
  return impl_->prompts;
}
std::vector<std::string> FakeOpenCode::auth() {
  std::lock_guard l(impl_->mu);
  return impl_->auth;
}
std::vector<std::string> FakeOpenCode::mcp() {
  std::lock_guard l(impl_->mu);
  return impl_->mcp;
}

}  // namespace testing_support
