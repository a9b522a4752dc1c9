// Messages per second from a loopback WebSocket peer routed into 1 and 64 thread channels by the
// harness manager's reader, against the baseline of a plain Beast read loop on one socket that
// reads the same frames and parses each as JSON (no routing, no channels).
//
// The peer answers the initialize handshake, then sends kBatch messages per "go" request, spread
// round-robin over the threads ("params":{"threadId":"t<k>"}). Both sides check the count and the
// sum of the messages' "n" members once before timing. Counter: msg_per_s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/db/harness/harnesses.hpp"
#include "core/harness_manager/manager.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::ordered_json;

constexpr int kBatch = 20000;

// One client at a time: initialize answered, then kBatch messages for every "go <threads>".
class Peer {
 public:
  Peer() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop_ = true;
    {
      // Wake the accept with a connection that is closed at once.
      net::io_context io;
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      websocket::stream<tcp::socket> ws(std::move(s));
      ws.accept(ec);
      if (ec) continue;
      for (;;) {
        beast::flat_buffer buf;
        ws.read(buf, ec);
        if (ec) break;
        std::string text = beast::buffers_to_string(buf.data());
        if (text.find("\"initialize\"") != std::string::npos) {
          ws.text(true);
          ws.write(net::buffer(std::string(R"({"id":0,"result":{}})")), ec);
        } else if (text.starts_with("go ") || text.find("\"go\"") != std::string::npos) {
          const int threads = std::stoi(text.substr(text.find_first_of("0123456789")));
          ws.text(true);
          for (int i = 0; i < kBatch && !ec; ++i) {
            std::string m = R"({"method":"item/agentMessage/delta","params":{"threadId":"t)" + std::to_string(i % threads) +
                            R"(","itemId":"msg_1","delta":"a few words of the answer"},"n":)" + std::to_string(i) + "}";
            ws.write(net::buffer(m), ec);
          }
        }
      }
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int64_t expected_sum() { return int64_t{kBatch} * (kBatch - 1) / 2; }

void BM_ManagerRouting(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Peer peer;
  testing_support::TempDir dir;
  auto pool = kivo::db::KivoDbPool::open(dir / "kivo.db", 2);
  {
    auto db = pool->get();
    kivo::db::harness::RegistryHarness h;
    h.id = "h";
    h.name = "H";
    h.binary_name = "h";
    h.transport = "websocket";
    (void)kivo::db::harness::upsert_harness_from_registry(*db, h);
    (void)kivo::db::harness::set_harness_transport_config(*db, {.id = "h", .host = "127.0.0.1", .port = peer.port()},
                                                       kivo::db::harness::kTransportFromUser);
  }
  auto manager = *kivo::harness_manager::HarnessManager::create(*pool);
  if (!manager->connect("h")) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<kivo::harness_manager::ThreadReceiver> rx;
  for (int t = 0; t < threads; ++t) rx.push_back(*manager->register_thread("h", "t" + std::to_string(t)));
  auto batch = [&] {
    (void)manager->send_message("h", Json{{"method", "go"}, {"threads", threads}});
    // Message i goes to thread i % threads: take them in that order, waiting on each channel.
    int64_t got = 0, sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      auto m = rx[i % threads].recv(std::chrono::seconds(10));
      if (!m) break;
      ++got;
      sum += (*m)["n"].get<int64_t>();
    }
    return std::pair{got, sum};
  };
  auto check = batch();
  if (check != std::pair<int64_t, int64_t>{kBatch, expected_sum()}) {
    state.SkipWithError("routed messages differ from those sent");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(batch());
  state.counters["msg_per_s"] = benchmark::Counter(double(kBatch) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
  manager->shutdown();
}

void BM_BeastParseOnly(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Peer peer;
  net::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), peer.port()));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  ws.write(net::buffer(std::string(R"({"method":"initialize","id":0})")));
  beast::flat_buffer buf;
  ws.read(buf);
  auto batch = [&] {
    ws.write(net::buffer("go " + std::to_string(threads)));
    int64_t got = 0, sum = 0;
    while (got < kBatch) {
      buf.clear();
      ws.read(buf);
      Json m = Json::parse(beast::buffers_to_string(buf.data()));
      ++got;
      sum += m["n"].get<int64_t>();
    }
    return std::pair{got, sum};
  };
  auto check = batch();
  if (check != std::pair<int64_t, int64_t>{kBatch, expected_sum()}) {
    state.SkipWithError("parsed messages differ from those sent");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(batch());
  state.counters["msg_per_s"] = benchmark::Counter(double(kBatch) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
  ws.close(websocket::close_code::normal);
}

}  // namespace

BENCHMARK(BM_ManagerRouting)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeastParseOnly)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
