#pragma once
// Tests of what another local user, or this user without root's rights, can do: the test binary
// runs again under a made-up unprivileged uid and gid (no supplementary groups).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/process.hpp"

namespace testing_support {

// A uid and gid that no account on a test machine has.
inline constexpr uid_t kOtherUid = 54321;

// Runs this test binary again as `uid` (gid the same) with only the tests `filter` names, its output
// going to this process's; its exit status, or a failure when `setpriv` cannot start it. Only root
// can do this: callers skip otherwise.
base::ExitStatus rerun_as_user(uid_t uid, std::string_view filter);

// A TCP listener on 127.0.0.1 that a child process opened as `uid` (root only): it takes
// `connections` connections one after another and tells, for each, how many bytes came before the
// other end closed it (or stayed silent for five seconds).
class ListenerOfUser {
 public:
  ListenerOfUser(uid_t uid, int connections);
  ~ListenerOfUser();
  ListenerOfUser(const ListenerOfUser&) = delete;
  ListenerOfUser& operator=(const ListenerOfUser&) = delete;
  // 0 when the child could not listen.
  uint16_t port() const { return port_; }
  // The bytes of the next connection taken; none when the child is gone.
  std::optional<uint64_t> next_received();
  // Waits for the child: whether it took every connection and ended well.
  bool ended_well();

 private:
  pid_t child_ = -1;
  int counts_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testing_support
