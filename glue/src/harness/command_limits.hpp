#pragma once
#include <chrono>

namespace glue {

// How long a harness command may run: KIVO_HARNESS_COMMAND_TIMEOUT_SECONDS (a positive whole number
// of seconds), else 15 minutes; installs and logins take minutes.
std::chrono::milliseconds harness_command_time_limit();

}  // namespace glue
