#pragma once
// The TCP sockets of this machine as the kernel lists them (/proc/net/tcp and tcp6): which socket
// (inode) and which user owns the local end of a loopback connection.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::mcp_server {

struct LocalTcpSocket {
  std::string inode;
  uid_t uid = 0;
};

// The sockets (IPv4 and IPv6) whose local port is `port`; sockets without an inode (closing ones)
// are left out.
std::vector<LocalTcpSocket> tcp_sockets_on_local_port(uint16_t port);

// Whether the client end `port` of a loopback connection belongs to this process's user: every
// socket on that port is, and there is one.
bool peer_port_is_this_user(uint16_t port);

// The client end of a loopback connection.
struct ConnectionPeer {
  bool ours = false;  // its socket belongs to this process's user
  std::string inode;  // that socket's, when the kernel could name the one socket; empty otherwise
};

// The client end of the loopback connection `fd` (a connected TCP socket of this process, whose
// peer is on `peer_port`). The kernel is asked for that one socket; where it cannot be asked so,
// every socket on `peer_port` must be the user's, and no inode is known.
ConnectionPeer connection_peer(int fd, uint16_t peer_port);

// Whether the connected socket `fd` of this process may be used by this user: its other end is on
// another machine, or, on this machine's loopback, belongs to this user (a listener another local
// user opened first on a port is refused). False when the socket has no peer.
bool peer_is_this_users_or_remote(int fd);

}  // namespace kivo::mcp_server
