#include "core/mcp_server/local_sockets.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kivo::mcp_server {

std::vector<LocalTcpSocket> tcp_sockets_on_local_port(uint16_t port) {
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

bool peer_port_is_this_user(uint16_t port) {
  if (port == 0) return false;
  const auto sockets = tcp_sockets_on_local_port(port);
  const uid_t me = ::geteuid();
  return !sockets.empty() && std::all_of(sockets.begin(), sockets.end(), [&](const LocalTcpSocket& s) { return s.uid == me; });
}

}  // namespace kivo::mcp_server
