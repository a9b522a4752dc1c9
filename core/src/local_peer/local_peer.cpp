#include "core/local_peer/local_peer.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/core.h>
#include <thread>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/fs.hpp"

namespace kivo::local_peer {

namespace {

// Every state but those whose sockets have no inode any more (time-wait, request sockets): the
// kernel then skips them instead of sending them to be dropped here.
constexpr uint32_t kStatesWithAnInode =
    ~((1u << TCP_TIME_WAIT) | (1u << TCP_SYN_RECV) | (1u << 12 /* TCP_NEW_SYN_RECV */));
constexpr uint32_t kListening = 1u << TCP_LISTEN;

// A sock_diag request: the netlink header and the request of its type.
template <class Request>
struct DiagAsk {
  nlmsghdr header;
  Request request;
};

template <class Request>
DiagAsk<Request> diag_ask(uint16_t type, uint16_t flags) {
  DiagAsk<Request> ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = type;
  ask.header.nlmsg_flags = flags;
  ask.header.nlmsg_seq = 1;
  return ask;
}

// A netlink socket of sock_diag that has sent the kernel `ask` and waits for the answer; an empty
// one when netlink is not there or refuses it.
template <class Request>
base::UniqueFd send_diag_ask(const DiagAsk<Request>& ask) {
  base::UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket) return socket;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask) return {};
  return socket;
}

// The kernel's socket table through sock_diag: a single pass over the sockets however many there
// are. Reading /proc/net/tcp instead restarts the walk of the whole table at every page the reader
// takes, so a busy machine pays quadratically on each call. The request is the older TCP one,
// whose dump lists IPv4 and IPv6 sockets together: the per-family request walks the kernel's whole
// connection table once per family (on a large machine that table has hundreds of thousands of
// buckets, and each new connection is checked). The request names `port`; each answer is still
// checked against it.
// nullopt when netlink is not there to ask or refuses (then the text table serves).
std::optional<std::vector<LocalTcpSocket>> diag_sockets_on_local_port(uint16_t port, uint32_t states) {
  auto ask = diag_ask<inet_diag_req>(TCPDIAG_GETSOCK, NLM_F_REQUEST | NLM_F_DUMP);
  ask.request.idiag_states = states;
  ask.request.id.idiag_sport = htons(port);
  const base::UniqueFd socket = send_diag_ask(ask);
  if (!socket) return std::nullopt;
  const int fd = socket.get();

  std::vector<LocalTcpSocket> out;
  alignas(nlmsghdr) std::array<char, 32768> buf;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    auto len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type != TCPDIAG_GETSOCK || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* s = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(s->id.idiag_sport) == port && s->idiag_inode != 0 && ((1u << s->idiag_state) & states) != 0)
        out.push_back({std::to_string(s->idiag_inode), static_cast<uid_t>(s->idiag_uid)});
    }
  }
}

// An address of a sock_diag answer in its IPv6 form (IPv4 ones mapped), to compare across families.
std::array<uint32_t, 4> as_ipv6(int family, const uint32_t (&addr)[4]) {
  if (family == AF_INET) return {0, 0, htonl(0xffff), addr[0]};
  return {addr[0], addr[1], addr[2], addr[3]};
}

// The kernel's record of the other end of a connection.
struct PeerRecord {
  uint8_t state = 0;
  uint32_t inode = 0;  // 0: no socket file (closing, or not yet taken by its listener)
  uid_t uid = 0;
};

// The other end of the connected socket `fd`, asked of the kernel by the connection's four
// addresses: one lookup in its connection hash, whatever the size of its tables. nullopt when it
// cannot answer so (netlink refused, no connection of exactly those addresses: one on another
// machine, or gone).
std::optional<PeerRecord> diag_peer_record(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || local.ss_family != peer.ss_family)
    return std::nullopt;

  auto ask = diag_ask<inet_diag_req_v2>(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST);  // no dump: the one socket the addresses name
  ask.request.sdiag_family = static_cast<uint8_t>(local.ss_family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  // The peer's socket as it sees itself: its own end is our peer, its remote end is us.
  inet_diag_sockid& id = ask.request.id;
  auto set_ends = [&id](uint16_t peer_port, const auto& peer_addr, uint16_t local_port, const auto& local_addr) {
    id.idiag_sport = peer_port;
    id.idiag_dport = local_port;
    std::memcpy(id.idiag_src, &peer_addr, sizeof peer_addr);
    std::memcpy(id.idiag_dst, &local_addr, sizeof local_addr);
  };
  if (local.ss_family == AF_INET) {
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    set_ends(p.sin_port, p.sin_addr, l.sin_port, l.sin_addr);
  } else if (local.ss_family == AF_INET6) {
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    set_ends(p.sin6_port, p.sin6_addr, l.sin6_port, l.sin6_addr);
  } else {
    return std::nullopt;
  }
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const base::UniqueFd socket = send_diag_ask(ask);
  if (!socket) return std::nullopt;
  alignas(nlmsghdr) std::array<char, 8192> buf;
  ssize_t n;
  do {
    n = ::recv(socket.get(), buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  auto len = static_cast<int>(n);
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data());
  if (!NLMSG_OK(h, len)) return std::nullopt;
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  const auto* s = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  // Without a connection of those addresses the kernel answers with a listening socket on the
  // peer's address, if any: only the connection itself answers the question. (An IPv6 socket
  // connected to an IPv4 address answers an IPv4 question with the mapped addresses.)
  if (s->id.idiag_sport != id.idiag_sport || s->id.idiag_dport != id.idiag_dport ||
      as_ipv6(s->idiag_family, s->id.idiag_src) != as_ipv6(local.ss_family, id.idiag_src) ||
      as_ipv6(s->idiag_family, s->id.idiag_dst) != as_ipv6(local.ss_family, id.idiag_dst))
    return std::nullopt;
  return PeerRecord{s->idiag_state, s->idiag_inode, static_cast<uid_t>(s->idiag_uid)};
}

std::vector<LocalTcpSocket> table_sockets_on_local_port(uint16_t port, uint32_t states) {
  std::vector<LocalTcpSocket> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      unsigned long p = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
      const unsigned long state = std::strtoul(st.c_str(), nullptr, 16);
      if (p == port && inode != "0" && state < 32 && ((1u << state) & states) != 0)
        out.push_back({std::move(inode), static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10))});
    }
  }
  return out;
}

std::vector<LocalTcpSocket> sockets_on_local_port(uint16_t port, uint32_t states) {
  if (auto sockets = diag_sockets_on_local_port(port, states)) return std::move(*sockets);
  return table_sockets_on_local_port(port, states);
}

// Whether `a` (an address a connection of this process reached) is one of this machine's: a
// loopback or unspecified one, or one of its interfaces'. When the interfaces cannot be listed,
// every address counts as this machine's, so its peer must prove itself.
bool is_this_machines_address(const sockaddr_storage& a) {
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;
  int family = a.ss_family;
  if (family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
    std::memcpy(bytes.data(), &in, 4);
    size = 4;
  } else if (family == AF_INET6) {
    const in6_addr& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6) || IN6_IS_ADDR_UNSPECIFIED(&in6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6)) {
      std::memcpy(bytes.data(), in6.s6_addr + 12, 4);
      size = 4;
      family = AF_INET;
    } else {
      std::memcpy(bytes.data(), in6.s6_addr, 16);
      size = 16;
    }
  } else {
    return true;
  }
  if (family == AF_INET && (bytes[0] == 127 || (bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return true;
  bool found = false;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != family) continue;
    const void* own = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    found = std::memcmp(own, bytes.data(), size) == 0;
  }
  ::freeifaddrs(list);
  return found;
}

// How long a client waits for the listener it reached to take the connection (until then the
// listener's end has no owner to tell): a server of the user's takes it at once; a listener that
// leaves it in its queue longer is told nothing.
constexpr std::chrono::milliseconds kAcceptWait{3000};

// Whether the connection `fd` made to `peer` is still half-open at its end (its handshake not
// taken in by the listener, so no socket there yet) at a port whose every listening socket is the
// user's. A listener that takes in a connection only once its first bytes come (a deferred
// accept, as the Bun server OpenCode runs on listens) keeps it so until the client sends, or
// until the kernel's first resend of the handshake's answer, a second later: waiting for its
// socket costs every new connection that second. The listener it waits at is one of the port's,
// and the process that takes it in holds that listening socket: when each of them is the user's,
// so is the server the request goes to. Sockets of another user can share a port with the user's
// only on other addresses (the kernel binds a port's listeners of one address, or of the
// wildcard, to one user), and any of them on the port leaves the answer to the connection's own
// socket, as for every other connection.
bool half_open_at_the_users_listener(int fd, const sockaddr_storage& peer) {
  const auto record = diag_peer_record(fd);
  if (!record || record->inode != 0 || record->state != TCP_SYN_RECV) return false;
  uint16_t port = 0;
  if (peer.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  else if (peer.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  if (port == 0) return false;
  // Only the kernel's own table counts here: the text table's answer may be older than the
  // connection.
  const auto listeners = diag_sockets_on_local_port(port, kListening);
  if (!listeners || listeners->empty()) return false;
  const uid_t me = ::geteuid();
  return std::ranges::all_of(*listeners, [me](const LocalTcpSocket& s) { return s.uid == me; });
}

}  // namespace

std::vector<LocalTcpSocket> tcp_sockets_on_local_port(uint16_t port) { return sockets_on_local_port(port, kStatesWithAnInode); }

ConnectionPeer connection_peer(int fd, std::chrono::milliseconds accept_wait) {
  const auto deadline = std::chrono::steady_clock::now() + accept_wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto record = diag_peer_record(fd);
    if (!record) return {};
    if (record->inode != 0)
      return {record->uid == ::geteuid() ? PeerOwner::User : PeerOwner::OtherUser, std::to_string(record->inode), true};
    // No inode: either closing (nobody left to answer for it) or queued at its listener, whose
    // process gives it one when it takes it.
    const bool queued = record->state == TCP_ESTABLISHED || record->state == TCP_SYN_RECV;
    const auto now = std::chrono::steady_clock::now();
    if (!queued || now >= deadline) return {PeerOwner::Unknown, {}, true};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool peer_is_this_users(int fd) { return connection_peer(fd).ours(); }

ListenerVerdict check_listener(int fd, std::string_view host, int port) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
  if (connected && half_open_at_the_users_listener(fd, peer)) return {true, false, {}};
  const ConnectionPeer p = connected ? connection_peer(fd, kAcceptWait) : ConnectionPeer{};
  if (p.ours()) return {true, false, {}};
  if (connected && p.owner == PeerOwner::Unknown && !p.on_this_machine && !is_this_machines_address(peer)) return {true, false, {}};
  // Whose the listener is, for the words only: the answer above is already no. (A connection the
  // listener reset has no peer left to name its port: the one asked for is.)
  uint16_t peer_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  if (connected && peer.ss_family == AF_INET) peer_port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (connected && peer.ss_family == AF_INET6) peer_port = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  const uid_t me = ::geteuid();
  const auto listeners = peer_port ? sockets_on_local_port(peer_port, kListening) : std::vector<LocalTcpSocket>{};
  const bool other = p.owner == PeerOwner::OtherUser ||
                     std::any_of(listeners.begin(), listeners.end(), [&](const LocalTcpSocket& s) { return s.uid != me; });
  if (other)
    return {false, true,
            fmt::format("the program listening on {}:{} is not run by you (another user of this machine owns that port); nothing was sent to it",
                        host, port)};
  return {false, false,
          fmt::format("Kivo could not tell who runs the program listening on {}:{} (it closed the connection, or did not take it, before "
                      "the system could say); nothing was sent to it",
                      host, port)};
}

std::optional<std::string> listener_refusal(int fd, std::string_view host, int port, std::string_view advice) {
  ListenerVerdict v = check_listener(fd, host, port);
  if (v.usable) return std::nullopt;
  if (!advice.empty()) v.why += fmt::format(". {}", advice);
  return std::move(v.why);
}

}  // namespace kivo::local_peer
