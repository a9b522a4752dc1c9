#include "core/mcp_server/local_sockets.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/fs.hpp"

namespace kivo::mcp_server {

namespace {

// Every state but those whose sockets have no inode any more (time-wait, request sockets): the
// kernel then skips them instead of sending them to be dropped here.
constexpr uint32_t kStatesWithAnInode =
    ~((1u << TCP_TIME_WAIT) | (1u << TCP_SYN_RECV) | (1u << 12 /* TCP_NEW_SYN_RECV */));

// The kernel's socket table through sock_diag: a single pass over the sockets however many there
// are. Reading /proc/net/tcp instead restarts the walk of the whole table at every page the reader
// takes, so a busy machine pays quadratically on each call. The request is the older TCP one,
// whose dump lists IPv4 and IPv6 sockets together: the per-family request walks the kernel's whole
// connection table once per family (on a large machine that table has hundreds of thousands of
// buckets, and each new connection is checked). The request names `port`; each answer is still
// checked against it.
// nullopt when netlink is not there to ask or refuses (then the text table serves).
std::optional<std::vector<LocalTcpSocket>> diag_sockets_on_local_port(uint16_t port) {
  const base::UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket) return std::nullopt;
  const int fd = socket.get();

  struct {
    nlmsghdr header;
    inet_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = TCPDIAG_GETSOCK;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = 1;
  ask.request.idiag_states = kStatesWithAnInode;
  ask.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask) return std::nullopt;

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
      if (ntohs(s->id.idiag_sport) == port && s->idiag_inode != 0)
        out.push_back({std::to_string(s->idiag_inode), static_cast<uid_t>(s->idiag_uid)});
    }
  }
}

std::vector<LocalTcpSocket> table_sockets_on_local_port(uint16_t port) {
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
      if (p == port && inode != "0")
        out.push_back({std::move(inode), static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10))});
    }
  }
  return out;
}

}  // namespace

std::vector<LocalTcpSocket> tcp_sockets_on_local_port(uint16_t port) {
  if (auto sockets = diag_sockets_on_local_port(port)) return std::move(*sockets);
  return table_sockets_on_local_port(port);
}

bool peer_port_is_this_user(uint16_t port) {
  if (port == 0) return false;
  const auto sockets = tcp_sockets_on_local_port(port);
  const uid_t me = ::geteuid();
  return !sockets.empty() && std::all_of(sockets.begin(), sockets.end(), [&](const LocalTcpSocket& s) { return s.uid == me; });
}

}  // namespace kivo::mcp_server
