/*
 * Serves GET and POST requests on a loopback port with the answers a test has scripted, and logs
 * them for the test to read back. Answers are looked up by path without the query: a queued
 * one-shot answer goes first, then the path's standing answer, else 404. The server's threads use
 * these maps and the log while the test's thread fills and reads them, so one mutex guards them
 * all.
 */
#include "testing/fake_backend.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "base/text.hpp"

namespace testing_support {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (base::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

struct FakeBackend::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<RecordedRequest> log;
  std::map<std::string, ScriptedAnswer> standing;
  std::map<std::string, std::deque<ScriptedAnswer>> once;

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    const std::string& target = req.target;
    // Only the first '?' splits the target: "/a?x=1" gives path "/a" and query "x=1". "/a?" has an
    // empty query, which has_query tells apart from none.
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) {
      r.has_query = true;
      r.query = target.substr(q + 1);
    }
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);

    std::optional<ScriptedAnswer> answer;
    {
      // Logging and choosing share one lock, so two requests at once cannot take the same one-shot
      // answer. The lock ends before the delay, so a slow answer does not hold up other requests.
      std::lock_guard lock(mu);
      log.push_back(r);
      if (auto it = once.find(r.path); it != once.end() && !it->second.empty()) {
        answer = std::move(it->second.front());
        it->second.pop_front();
      } else if (auto s = standing.find(r.path); s != standing.end()) {
        answer = s->second;
      }
    }
    if (!answer) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    res.status = answer->status;
    for (const auto& [k, v] : answer->headers) res.set_header(k, v);
    // With no content type scripted the body is set directly, since set_content would add a
    // Content-Type header.
    if (answer->content_type.empty()) res.body = answer->body;
    else res.set_content(answer->body, answer->content_type.c_str());
  }
};

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  const int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake backend: cannot bind a loopback port");
  port_ = static_cast<uint16_t>(port);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only ends a server that is already running, so wait until it is.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  // stop() makes listen_after_bind() return, without which the join would not end; destroying a
  // thread that is still joinable would terminate the program.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::answer(const std::string& path, ScriptedAnswer a) {
  std::lock_guard lock(impl_->mu);
  impl_->standing[path] = std::move(a);
}

void FakeBackend::answer_once(const std::string& path, ScriptedAnswer a) {
  std::lock_guard lock(impl_->mu);
  impl_->once[path].push_back(std::move(a));
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace testing_support
