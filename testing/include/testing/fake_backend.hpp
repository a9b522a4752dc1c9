#pragma once
#include <chrono>
// A loopback stand-in for the maker's backend (and for any plain HTTP host a test needs): an HTTP
// server on 127.0.0.1 with a port the system picks, which records every request it receives
// (method, path, raw query, headers) and answers from a script of canned responses per path.
// A path without a script answers 404.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw query text after "?", empty when there is none
  bool has_query = false;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  // Sent as Content-Type unless empty.
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // How long the answer is held back (a stalled server, for a client's time-out).
  std::chrono::milliseconds delay{0};
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  uint16_t port() const { return port_; }

  // Every request to `path` gets this answer from now on.
  void answer(const std::string& path, ScriptedAnswer a);
  // Answers queued for `path`, used one per request before the standing answer.
  void answer_once(const std::string& path, ScriptedAnswer a);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace testing_support
