#pragma once
// The processes this test started, directly or through the components it runs, for tests that
// check what a component started or stopped.
#include <string>
#include <vector>

namespace testing_support {

// The command line of every process descended from this one, each as the kernel keeps it
// (arguments separated and ended by NUL). Other tests run at the same time and start the same
// programs with the same arguments, so a count over the whole machine would see theirs too. A
// process that ends while the list is read is left out.
std::vector<std::string> descendant_command_lines();

}  // namespace testing_support
