#pragma once
// One MCP client on one keep-alive connection to 127.0.0.1, sending what an SDK client sends over
// streamable HTTP (Accept: application/json, text/event-stream; Mcp-Session-Id;
// MCP-Protocol-Version). Shared by the server's and the tool surfaces' load benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mcp_bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// One MCP client on one keep-alive connection.
class LoadClient {
 public:
  LoadClient(uint16_t port, std::string path) : stream_(ioc_), path_(std::move(path)), host_("127.0.0.1:" + std::to_string(port)) {
    stream_.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    stream_.socket().set_option(tcp::no_delay(true));
  }

  bool initialize() {
    auto res = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"kivo-load","version":"1.0.0"}}})");
    if (res.result_int() != 200) return false;
    session_ = std::string(res["Mcp-Session-Id"]);
    post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return true;
  }

  http::response<http::string_body> post(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, path_, 11};
    req.set(http::field::host, host_);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    req.set("MCP-Protocol-Version", "2025-11-25");
    if (!session_.empty()) req.set("Mcp-Session-Id", session_);
    req.body() = body;
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    buffer_.clear();
    http::read(stream_, buffer_, res);
    return res;
  }

 private:
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string path_;
  std::string host_;
  std::string session_;
};

// Opens `count` clients, each with its own session; a client that cannot connect or initialize
// counts as a failure.
inline std::vector<std::unique_ptr<LoadClient>> open_clients(uint16_t port, const std::string& path, int count,
                                                             std::atomic<int>& failures) {
  std::vector<std::unique_ptr<LoadClient>> out;
  for (int i = 0; i < count; ++i) {
    try {
      auto c = std::make_unique<LoadClient>(port, path);
      if (!c->initialize()) failures++;
      out.push_back(std::move(c));
    } catch (const std::exception&) {
      failures++;
    }
  }
  return out;
}

// Latencies and wall time of concurrent runs, written as the counters req_per_s, p50_us, p99_us.
class LoadStats {
 public:
  // Starts `threads` threads together; each calls send(thread, k) for k below per_thread (false or a
  // throw counts as a failure, a throw also ends that thread). Returns the wall time in seconds.
  template <class Send>
  double run(int threads, int per_thread, Send&& send, std::atomic<int>& failures) {
    std::vector<std::vector<double>> lat(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        lat[i].reserve(per_thread);
        ready++;
        while (!go) std::this_thread::yield();
        for (int k = 0; k < per_thread; ++k) {
          auto t0 = std::chrono::steady_clock::now();
          try {
            if (!send(i, k)) failures++;
          } catch (const std::exception&) {
            failures++;
            return;
          }
          lat[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
      });
    }
    while (ready < threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : workers) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds_ += secs;
    for (auto& l : lat) latencies_.insert(latencies_.end(), l.begin(), l.end());
    return secs;
  }

  void report(benchmark::State& state) {
    std::sort(latencies_.begin(), latencies_.end());
    auto pct = [&](double p) {
      if (latencies_.empty()) return 0.0;
      size_t idx = std::min(latencies_.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies_.size())));
      return latencies_[idx];
    };
    state.counters["req_per_s"] = seconds_ > 0 ? static_cast<double>(latencies_.size()) / seconds_ : 0;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
  }

 private:
  std::vector<double> latencies_;
  double seconds_ = 0;
};

}  // namespace mcp_bench
