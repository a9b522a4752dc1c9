// Who is at the other end of a loopback connection: the connection's own socket is looked up,
// whatever the families of its two ends; when it cannot be had the answer is no, whoever holds the
// other sockets on its port. A client waits for the listener it reached to take the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/fs.hpp"
#include "core/local_peer/local_peer.hpp"
#include "testing/other_user.hpp"

namespace core_local_peer_test {
namespace {

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

Endpoint endpoint(int family, const char* text, uint16_t port) {
  Endpoint e;
  if (family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(e.addr);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &a.sin_addr);
    e.len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(e.addr);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    e.len = sizeof a;
  }
  return e;
}

uint16_t port_of(int fd, bool peer) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)) return 0;
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

// A listening socket on `family`/`address`, port chosen by the kernel.
base::UniqueFd listen_on(int family, const char* address) {
  base::UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return s;
  if (family == AF_INET6) {
    const int v6only = 0;  // the dual-stack case takes IPv4 clients too
    ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  const Endpoint e = endpoint(family, address, 0);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0 || ::listen(s.get(), 4) != 0) return {};
  return s;
}

base::UniqueFd connect_to(int family, const char* address, uint16_t port) {
  base::UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Endpoint e = endpoint(family, address, port);
  if (!s || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0) return {};
  return s;
}

struct PeerCase {
  int listen_family;
  const char* listen_address;
  int client_family;
  const char* client_target;
};

// Each case's client, accepted, is found to be the user's own, by its own socket.
void expect_own_client(std::initializer_list<PeerCase> cases) {
  for (const auto& c : cases) {
    const std::string name = std::string(c.listen_address) + " <- " + c.client_target;
    const auto listener = listen_on(c.listen_family, c.listen_address);
    ASSERT_TRUE(listener) << name;
    const auto client = connect_to(c.client_family, c.client_target, port_of(listener.get(), false));
    ASSERT_TRUE(client) << name;
    const base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted) << name;
    const auto peer = kivo::local_peer::connection_peer(accepted.get());
    EXPECT_TRUE(peer.ours()) << name;
    struct stat client_socket {};
    ASSERT_EQ(::fstat(client.get(), &client_socket), 0);
    EXPECT_EQ(peer.inode, std::to_string(client_socket.st_ino)) << name;  // the client's own socket
  }
}

TEST(ConnectionPeer, TheUsersOwnClientOverIpv4) { expect_own_client({{AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"}}); }

// Some machines (containers, mostly) have no IPv6 loopback: testing/skipped_without_ipv6.txt.
TEST(ConnectionPeer, TheUsersOwnClientOverIpv6AndMappedIpv4) {
  if (!listen_on(AF_INET6, "::1")) GTEST_SKIP() << "this machine has no IPv6 loopback";
  expect_own_client({
      {AF_INET6, "::1", AF_INET6, "::1"},
      {AF_INET6, "::", AF_INET, "127.0.0.1"},                // the server sees a mapped IPv4 peer
      {AF_INET, "127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},  // the client's socket is IPv6
  });
}

// A client in a child process, as another uid when `other`, from `source` when given, connected
// to 127.0.0.1:`port` and kept until `release` (which tells whether the child ended well).
class HeldClient {
 public:
  HeldClient(bool other, uint16_t port, const std::string& source = {}) {
    int hold[2];
    if (::pipe(hold) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(hold[1]);
      const uid_t uid = testing_support::kOtherUid;
      if (other && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(2);
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      const Endpoint from = endpoint(AF_INET, source.empty() ? "0.0.0.0" : source.c_str(), 0);
      const Endpoint to = endpoint(AF_INET, "127.0.0.1", port);
      if ((!source.empty() && ::bind(s, reinterpret_cast<const sockaddr*>(&from.addr), from.len) != 0) ||
          ::connect(s, reinterpret_cast<const sockaddr*>(&to.addr), to.len) != 0)
        ::_exit(3);
      char byte;
      (void)!::read(hold[0], &byte, 1);
      ::_exit(0);
    }
    ::close(hold[0]);
    hold_ = hold[1];
  }
  ~HeldClient() { (void)release(); }
  bool release() {
    if (child_ <= 0) return false;
    ::close(hold_);
    int status = 0;
    const bool waited = ::waitpid(child_, &status, 0) == child_;
    child_ = -1;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
};

TEST(ConnectionPeer, AnotherUsersClientIsNotTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  const auto listener = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener);
  HeldClient theirs(true, port_of(listener.get(), false));
  const base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  const auto peer = kivo::local_peer::connection_peer(accepted.get());
  EXPECT_EQ(peer.owner, kivo::local_peer::PeerOwner::OtherUser);
  EXPECT_FALSE(peer.inode.empty());
  EXPECT_TRUE(theirs.release());
}

// A client that sent and closed has no socket left to answer for it: no, though every socket on
// its port is the user's (it took the listener's own port, on another loopback address).
TEST(ConnectionPeer, AClosedClientIsNobodysWhateverItsPortHolds) {
  const auto listener = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener);
  const uint16_t port = port_of(listener.get(), false);
  {
    base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);
    const int on = 1;
    ::setsockopt(client.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const Endpoint from = endpoint(AF_INET, "127.0.0.2", port);
    ASSERT_EQ(::bind(client.get(), reinterpret_cast<const sockaddr*>(&from.addr), from.len), 0) << std::strerror(errno);
    const Endpoint to = endpoint(AF_INET, "127.0.0.1", port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to.addr), to.len), 0);
    ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
  }
  const base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  ASSERT_EQ(port_of(accepted.get(), true), port);
  const auto peer = kivo::local_peer::connection_peer(accepted.get());
  EXPECT_EQ(peer.owner, kivo::local_peer::PeerOwner::Unknown);
  EXPECT_TRUE(peer.inode.empty());
  EXPECT_FALSE(kivo::local_peer::peer_is_this_users(accepted.get()));
}

// A client asks before the listener took its connection: the answer waits for it (a server of the
// user's takes it at once). One left in the queue is told nothing, and the words say so.
TEST(ListenerCheck, WaitsForTheListenerToTakeTheConnection) {
  for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
    SCOPED_TRACE(delay.count());
    const auto listener = listen_on(AF_INET, "127.0.0.1");
    ASSERT_TRUE(listener);
    const uint16_t port = port_of(listener.get(), false);
    const auto client = connect_to(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(client);
    base::UniqueFd accepted;
    std::thread taker([&] {
      std::this_thread::sleep_for(delay);
      accepted = base::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    });
    const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", port);
    taker.join();
    EXPECT_TRUE(verdict.usable) << verdict.why;
  }
  const auto listener = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener);
  const uint16_t port = port_of(listener.get(), false);
  const auto client = connect_to(AF_INET, "127.0.0.1", port);
  ASSERT_TRUE(client);
  const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", port);
  EXPECT_FALSE(verdict.usable);
  EXPECT_FALSE(verdict.other_user);
  EXPECT_EQ(verdict.why, "Kivo could not tell who runs the program listening on 127.0.0.1:" + std::to_string(port) +
                             " (it closed the connection, or did not take it, before the system could say); nothing was sent to it");
}

// Another user's listener, keeping the connection or closing it at once: not usable, and the words
// name the port's owner (from its listening socket once the connection is gone).
TEST(ListenerCheck, AnotherUsersListenerIsNotUsableWhetherItKeepsOrClosesTheConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  for (const auto keep : {std::chrono::milliseconds(5000), std::chrono::milliseconds(100)}) {
    SCOPED_TRACE(keep.count());
    testing_support::ListenerOfUser theirs(testing_support::kOtherUid, keep);
    ASSERT_NE(theirs.port(), 0);
    const auto client = connect_to(AF_INET, "127.0.0.1", theirs.port());
    ASSERT_TRUE(client);
    if (keep.count() < 1000) std::this_thread::sleep_for(keep * 4);  // taken and closed by now
    const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", theirs.port());
    EXPECT_FALSE(verdict.usable);
    EXPECT_TRUE(verdict.other_user);
    EXPECT_EQ(verdict.why, "the program listening on 127.0.0.1:" + std::to_string(theirs.port()) +
                               " is not run by you (another user of this machine owns that port); nothing was sent to it");
    const auto received = theirs.stop();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, std::vector<uint64_t>{0});
  }
}

// A listener on `port` of 127.0.0.1 whose kernel hands it a connection only once the connection's
// first bytes come (a deferred accept, as Bun's servers listen); port 0: one the kernel picks.
base::UniqueFd deferring_listener(uint16_t port = 0) {
  base::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int seconds = 30;
  const Endpoint e = endpoint(AF_INET, "127.0.0.1", port);
  if (!s || ::setsockopt(s.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0 ||
      ::bind(s.get(), reinterpret_cast<const sockaddr*>(&e.addr), e.len) != 0 || ::listen(s.get(), 4) != 0)
    return {};
  return s;
}

// Whether the listener has a connection to hand out now.
bool has_a_connection(int listener) {
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A listener of the user's that takes a connection in only once data comes: the client is told
// it may send while the connection still waits at the listener (it waits for no accept the kernel
// makes only after it sent, or after resending the handshake's answer, a second later), and what
// it then sends reaches it.
TEST(ListenerCheck, AListenerThatTakesConnectionsOnceDataComesIsTheUsersBeforeItTakesThem) {
  const auto listener = deferring_listener();
  ASSERT_TRUE(listener);
  const uint16_t port = port_of(listener.get(), false);
  const auto client = connect_to(AF_INET, "127.0.0.1", port);
  ASSERT_TRUE(client);
  const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", port);
  EXPECT_TRUE(verdict.usable) << verdict.why;
  EXPECT_FALSE(has_a_connection(listener.get())) << "the listener took the connection before the client sent anything";
  ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
  pollfd p{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1);
  const base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  char byte = 0;
  EXPECT_EQ(::recv(accepted.get(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
}

// Another user's listener of that kind is sent nothing, and neither is the user's own on a port
// another user listens on too (on another loopback address): there the connection's own socket
// decides, which the listener never makes before data comes.
TEST(ListenerCheck, AListenerThatTakesConnectionsOnceDataComesIsNotTheUsersWhenAnotherUserListensOnThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  {
    testing_support::ListenerOfUser theirs(testing_support::kOtherUid, std::chrono::seconds(5), true);
    ASSERT_NE(theirs.port(), 0);
    const auto client = connect_to(AF_INET, "127.0.0.1", theirs.port());
    ASSERT_TRUE(client);
    const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", theirs.port());
    EXPECT_FALSE(verdict.usable);
    EXPECT_TRUE(verdict.other_user);
    EXPECT_EQ(verdict.why, "the program listening on 127.0.0.1:" + std::to_string(theirs.port()) +
                               " is not run by you (another user of this machine owns that port); nothing was sent to it");
    const auto received = theirs.stop();
    ASSERT_TRUE(received);
    for (const uint64_t bytes : *received) EXPECT_EQ(bytes, 0u);
  }
  testing_support::ListenerOfUser theirs(testing_support::kOtherUid, std::chrono::seconds(5), false, "127.0.0.2");
  ASSERT_NE(theirs.port(), 0);
  const auto ours = deferring_listener(theirs.port());
  ASSERT_TRUE(ours) << std::strerror(errno);
  const auto client = connect_to(AF_INET, "127.0.0.1", theirs.port());
  ASSERT_TRUE(client);
  const auto verdict = kivo::local_peer::check_listener(client.get(), "127.0.0.1", theirs.port());
  EXPECT_FALSE(verdict.usable);
  EXPECT_TRUE(verdict.other_user) << verdict.why;
}

// A loopback listener reached from the machine's own non-loopback address: a local process, so
// the exact answer: the user's own client is the user's, another user's is not.
TEST(ConnectionPeer, AClientFromTheMachinesOwnAddressIsAskedExactly) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  const testing_support::OwnAddress own;
  ASSERT_FALSE(own.text().empty()) << "this machine has no address outside 127/8 and none could be added";
  const auto listener = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener);
  const uint16_t port = port_of(listener.get(), false);
  for (const bool other : {false, true}) {
    SCOPED_TRACE(other ? "another user" : "the user");
    HeldClient client(other, port, own.text());
    const base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_EQ(::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&from), &len), 0);
    char text[INET_ADDRSTRLEN] = {};
    EXPECT_EQ(std::string(::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)), own.text());
    EXPECT_EQ(kivo::local_peer::peer_is_this_users(accepted.get()), !other);
    EXPECT_TRUE(client.release());
  }
}

}  // namespace

}  // namespace core_local_peer_test
