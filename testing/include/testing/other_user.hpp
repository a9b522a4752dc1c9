#pragma once
// Tests of what another local user, or this user without root's rights, can do: the test binary
// runs again under a made-up unprivileged uid and gid (no supplementary groups).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/process.hpp"

namespace testing_support {

// A uid and gid that no account on a test machine has.
inline constexpr uid_t kOtherUid = 54321;

// Runs this test binary again as `uid` (gid the same) with only the tests `filter` names, its output
// going to this process's; its exit status, or a failure when `setpriv` cannot start it. Only root
// can do this: callers skip otherwise.
base::ExitStatus rerun_as_user(uid_t uid, std::string_view filter);

// A TCP listener on `address` (127.0.0.1 unless given) that a child process opened as `uid` (root
// only). It takes every connection until it is stopped, answers none, and closes each one when the
// other end does or once it has been silent for `keep` (a short `keep`: a listener that takes
// connections and closes them at once, after reading what came meanwhile). It counts the bytes
// each one brought. With `defers_accept` the kernel hands it a connection only once its first
// bytes come (TCP_DEFER_ACCEPT, as Bun's servers listen).
class ListenerOfUser {
 public:
  explicit ListenerOfUser(uid_t uid, std::chrono::milliseconds keep = std::chrono::seconds(5), bool defers_accept = false,
                          const char* address = "127.0.0.1");
  ~ListenerOfUser();
  ListenerOfUser(const ListenerOfUser&) = delete;
  ListenerOfUser& operator=(const ListenerOfUser&) = delete;
  // 0 when the child could not listen.
  uint16_t port() const { return port_; }
  // Stops it (the port is free when this returns): the bytes of every connection it took, in the
  // order they ended; none when the child did not end well.
  std::optional<std::vector<uint64_t>> stop();

 private:
  pid_t child_ = -1;
  int counts_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
};

// Connections to 127.0.0.1:`port` that a child process opened as `uid` (root only). It keeps `n` of
// them open (at most 256), sends nothing on any, and opens another as soon as the other end closes
// one, until it is stopped.
class ClientsOfUser {
 public:
  ClientsOfUser(uid_t uid, uint16_t port, int n);
  ~ClientsOfUser();
  ClientsOfUser(const ClientsOfUser&) = delete;
  ClientsOfUser& operator=(const ClientsOfUser&) = delete;
  // Whether all `n` were open at once (the child connected them all).
  bool started() const { return started_; }
  struct Counts {
    uint64_t opened = 0;
    uint64_t closed = 0;  // by the other end
    uint64_t bytes = 0;   // that came on them
  };
  // What it counted so far; none when the child does not answer.
  std::optional<Counts> counts() { return ask('c'); }
  // Stops it; none when the child did not end well.
  std::optional<Counts> stop();

 private:
  std::optional<Counts> ask(char what);
  pid_t child_ = -1;
  int control_ = -1;
  bool started_ = false;
};

// An IPv4 address of this machine outside 127/8, in text: an interface's (as getifaddrs lists
// them), or, on a machine with none, one added to the loopback device for as long as this lives
// (root only). A connection from it to a loopback listener is a local process all the same. Empty
// when there is none and none could be added.
class OwnAddress {
 public:
  OwnAddress();
  ~OwnAddress();
  OwnAddress(const OwnAddress&) = delete;
  OwnAddress& operator=(const OwnAddress&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool added_ = false;
};

}  // namespace testing_support
