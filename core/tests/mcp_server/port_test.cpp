// The fixed default port and its fallbacks. Every check that needs 51711 and its neighbours is in
// one test, and the tests that need fixed ports run in a network namespace of their own (its own
// loopback), so neither parallel test processes nor what this machine serves on them get in the way.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <fmt/core.h>

#include "test_support.hpp"

namespace core_mcp_server_test {

using namespace mcp_test;

namespace {

// A listening socket on 127.0.0.1:port, or -1 when the port is not free.
int hold(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves this thread (and the threads it starts) into a new network namespace whose loopback is up;
// an unprivileged process takes a user namespace with it. An error text, or empty.
std::string private_loopback() {
  const int flags = ::geteuid() == 0 ? CLONE_NEWNET : CLONE_NEWNET | CLONE_NEWUSER;
  if (::unshare(flags) != 0) return fmt::format("unshare: {}", std::strerror(errno));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  const int up = ::ioctl(fd, SIOCSIFFLAGS, &request);
  const int why = errno;
  ::close(fd);
  return up == 0 ? "" : fmt::format("bringing up the loopback: {}", std::strerror(why));
}

McpServerOptions quiet_options() {
  McpServerOptions o;
  o.workspace_surface = std::make_shared<TestSurface>();
  o.threads = 1;
  o.diagnostics_to_stderr = false;
  return o;
}

TEST(McpPort, FallsBackWhenTheDefaultPortIsTaken) {
  ASSERT_EQ(private_loopback(), "");
  std::vector<int> held;
  for (uint16_t p = kDefaultPort; p < kDefaultPort + 5; ++p) {
    held.push_back(hold(p));
    ASSERT_GE(held.back(), 0) << "port " << p;
  }
  // All five taken: the start fails with the first error.
  McpServer server(quiet_options());
  auto fail = server.start(kDefaultPort);
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().to_string(), "MCP error: Failed to bind to port 51711: Address already in use (os error 98)");
  EXPECT_EQ(server.port(), 0);

  // Free 51713: it is the first free one after 51711.
  ::close(held[2]);
  held[2] = -1;
  auto ok = server.start(kDefaultPort);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(server.port(), 51713);
  EXPECT_EQ(*ok, "http://127.0.0.1:51713");
  server.stop();
  for (int h : held)
    if (h >= 0) ::close(h);
}

TEST(McpPort, NoCandidateAboveTheLastPort) {
  ASSERT_EQ(private_loopback(), "");
  int fd = hold(65535);
  ASSERT_GE(fd, 0);
  McpServer server(quiet_options());
  auto r = server.start(65535);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "MCP error: Failed to bind to port 65535: Address already in use (os error 98)");
}

TEST(McpPort, ReadsKivoPort) {
  struct Case {
    const char* value;
    uint16_t port;
  };
  const Case cases[] = {{nullptr, 51711}, {"", 51711}, {"8080", 8080}, {"0", 51711},
                        {"65536", 51711}, {"12ab", 51711}, {"-5", 51711}, {"65535", 65535}};
  for (const auto& c : cases) {
    if (c.value) ::setenv("KIVO_PORT", c.value, 1);
    else ::unsetenv("KIVO_PORT");
    EXPECT_EQ(port_from_environment(), c.port) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("KIVO_PORT");
}

}  // namespace

}  // namespace core_mcp_server_test
