#pragma once
// Tests of what another local user, or this user without root's rights, can do: the test binary
// runs again under a made-up unprivileged uid and gid (no supplementary groups).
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

}  // namespace testing_support
