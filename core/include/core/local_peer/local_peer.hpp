#pragma once
// Who is at the other end of a TCP connection on this machine, as the kernel records that very
// connection (sock_diag, by its four addresses): its socket's inode and owner. The sockets that
// merely share a port say nothing about it: a process of another user can bind any free source
// port, even the one a server of this user listens on, on another loopback address.
//
// Every loopback safeguard rests on it: the MCP server refuses other users' clients with it, the
// sign-in listener of the MCP client its callbacks, the harness connections and the coding-agent
// clients check the listener they reached before they send anything, and the harness processes
// find the process behind a port with the socket table. A change here changes all of them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kivo::local_peer {

struct LocalTcpSocket {
  std::string inode;
  uid_t uid = 0;
};

// The sockets (IPv4 and IPv6) whose local port is `port`; sockets without an inode (closing ones)
// are left out. For finding the process behind a port the connection's owner was already decided
// for; never an answer to whose a connection is.
std::vector<LocalTcpSocket> tcp_sockets_on_local_port(uint16_t port);

enum class PeerOwner : uint8_t {
  User,       // the other end's socket is this process's user's
  OtherUser,  // it is another uid's
  Unknown,    // the kernel's record of the connection could not be had (closed, no inode, no sock_diag)
};

// The other end of a connection.
struct ConnectionPeer {
  PeerOwner owner = PeerOwner::Unknown;
  std::string inode;             // that socket's, when known
  bool on_this_machine = false;  // the kernel holds the other end (in whatever state)
  bool ours() const { return owner == PeerOwner::User; }
};

// The other end of the connected TCP socket `fd` of this process, asked of the kernel by the
// connection's four addresses. An end a listener has not taken yet has no socket file, so no inode
// and no owner: it is waited for up to `accept_wait` (a client asking about the server it just
// reached); after that, or for an end that is closing or gone, the owner is Unknown.
ConnectionPeer connection_peer(int fd, std::chrono::milliseconds accept_wait = {});

// For a listener bound to loopback: whether the client at the other end of the accepted socket
// `fd` is this user's. Every such client is a process of this machine, whatever its source address
// (the machine's own addresses on other interfaces reach a loopback listener as well), so the
// answer is exact or no.
bool peer_is_this_users(int fd);

// What a client of this process makes of the listener it reached at `host`:`port` (the connected
// socket `fd`), before it sends anything there.
struct ListenerVerdict {
  bool usable = false;  // the user's own, or on another machine (the address itself is what the user chose)
  bool other_user = false;  // the connection, or the port's listener, is another uid's
  // Why it is not usable: "the program listening on <host>:<port> ... ; nothing was sent to it".
  std::string why;
};
ListenerVerdict check_listener(int fd, std::string_view host, int port);

// The same as a peer check's answer: none when usable, else `why` with `advice` after it (". "
// joined), e.g. "Stop it, or give OpenCode another port".
std::optional<std::string> listener_refusal(int fd, std::string_view host, int port, std::string_view advice = {});

}  // namespace kivo::local_peer
