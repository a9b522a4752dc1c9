#pragma once
// The processes running on this machine, for tests that check what a component started or stopped.
#include <string>
#include <vector>

namespace testing_support {

// The command line of every process visible in /proc, each as the kernel keeps it (arguments
// separated and ended by NUL). A process that ends while the list is read is left out.
std::vector<std::string> running_command_lines();

}  // namespace testing_support
