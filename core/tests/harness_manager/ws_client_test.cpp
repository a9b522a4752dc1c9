// The WebSocket client's shared I/O thread, seen from clients that come and go.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../../src/harness_manager/ws_client.hpp"
#include "testing/fake_ws_server.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_certificate.hpp"

namespace core_harness_manager_test {

namespace {

using namespace std::chrono_literals;
using kivo::harness_manager::ws::Client;
using kivo::harness_manager::ws::Frame;

// A reader that drops its client when the peer goes, the way a lost harness connection ends: the
// last client then goes away on the I/O thread, inside one of its own handlers, and the thread's
// context has to outlive that handler. Each round starts the thread afresh (no client is left), and
// each must connect and end like the first.
TEST(WsClient, TheLastClientMayEndInsideItsOwnHandler) {
  testing_support::FakeWsServer server([](testing_support::FakeWsPeer& p) { p.drop(); });
  for (int round = 0; round < 100; ++round) {
    auto connected = Client::connect("127.0.0.1", std::to_string(server.port()), 5s);
    ASSERT_TRUE(connected) << "round " << round << ": " << connected.error();
    auto holder = std::make_shared<std::shared_ptr<Client>>(std::move(*connected));
    std::promise<Frame::Kind> ended;
    auto end = ended.get_future();
    (*holder)->start_reading([holder, &ended](Frame&& f) {
      if (f.kind == Frame::Kind::Text || f.kind == Frame::Kind::Binary) return;
      holder->reset();
      ended.set_value(f.kind);
    });
    holder.reset();
    ASSERT_EQ(end.wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_NE(end.get(), Frame::Kind::Close) << "round " << round;
  }
}

// Over TLS the peer's certificate is verified: one of the trusted files (a server's own
// self-signed certificate) is taken; one the system does not trust, or one for another host, ends
// the connect before the upgrade, in words.
TEST(WsClient, OverTlsOnlyATrustedCertificateForTheHostIsTaken) {
  testing_support::TempDir dir;
  const auto served = testing_support::make_test_certificate(dir.path(), "served");
  const auto other = testing_support::make_test_certificate(dir.path(), "other");
  testing_support::FakeZeroClawGateway::Options options;
  options.require_pairing = false;
  options.tls = true;
  options.tls_cert_path = served.cert.string();
  options.tls_key_path = served.key.string();
  testing_support::FakeZeroClawGateway gateway({"ada"}, std::nullopt, 0, options);
  struct Case {
    std::string host;
    std::vector<std::string> trusted;
    std::string error;  // empty: connects
  } cases[] = {
      {"127.0.0.1", {served.cert.string()}, ""},
      {"127.0.0.1", {other.cert.string()}, "TLS handshake failed: the gateway's certificate is not trusted (self-signed certificate)"},
      {"127.0.0.1", {}, "TLS handshake failed: the gateway's certificate is not trusted (self-signed certificate)"},
      {"localhost", {served.cert.string()}, "TLS handshake failed: the gateway's certificate is not trusted (hostname mismatch)"},
      {"127.0.0.1", {(dir / "missing.pem").string()}, "the certificate file " + (dir / "missing.pem").string() + " could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + (c.trusted.empty() ? std::string() : c.trusted[0]));
    kivo::harness_manager::ws::ConnectOptions o;
    o.target = "/ws/chat?agent=ada&session_id=s";
    o.tls = kivo::harness_manager::ws::TlsOptions{c.trusted};
    auto connected = Client::connect(c.host, std::to_string(gateway.port()), o, 5s);
    if (!c.error.empty()) {
      ASSERT_FALSE(connected);
      EXPECT_TRUE(connected.error().starts_with(c.error)) << connected.error();
      continue;
    }
    ASSERT_TRUE(connected) << connected.error();
    const Frame hello = (*connected)->read(5s);
    ASSERT_EQ(hello.kind, Frame::Kind::Text) << hello.data;
    EXPECT_NE(hello.data.find("session_start"), std::string::npos) << hello.data;
    (*connected)->close(2s);
  }
  EXPECT_EQ(gateway.requests(), std::vector<std::string>{"GET /ws/chat?agent=ada&session_id=s"});
}

}  // namespace

}  // namespace core_harness_manager_test
