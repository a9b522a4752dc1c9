#pragma once
// What the server needs of the operating system and of the agent registry to tell which local
// process opened a connection. The harness module fills ProcessProbe (owner of a local TCP port,
// working directory of a process); the agent registry fills AgentDirectory. Both are optional:
// without them a new client is simply not correlated.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kivo::mcp_server {

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // The process, other than this one, that owns the local end `port` of a TCP connection; `inode`,
  // when not empty, is that end's socket (the server asked the kernel for it), so no other socket
  // on the port needs a look.
  virtual std::optional<int32_t> find_pid_by_local_port(uint16_t port, const std::string& inode) = 0;
  virtual std::optional<std::filesystem::path> working_directory(int32_t pid) = 0;
};

class AgentDirectory {
 public:
  virtual ~AgentDirectory() = default;
  // Registers the process as a user-started agent session unless it is already registered;
  // returns its agent id. Never fails.
  virtual std::string register_by_pid(int32_t pid, std::optional<std::filesystem::path> cwd) = 0;
};

}  // namespace kivo::mcp_server
