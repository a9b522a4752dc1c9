#pragma once
// The processes this test started, directly or through the components it runs, for tests that
// check what a component started or stopped.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The command line of every process descended from this one, each as the kernel keeps it
// (arguments separated and ended by NUL). Other tests run at the same time and start the same
// programs with the same arguments, so a count over the whole machine would see theirs too. A
// process that ends while the list is read is left out.
std::vector<std::string> descendant_command_lines();

// A live child of this process (a zombie is none) running `program`, other than `except`; -1 when
// there is none.
pid_t child_running(const std::filesystem::path& program, pid_t except = -1);

// Runs `child` in a forked process that ends through _exit with what it returns: no destructor of
// the test's own objects runs there, so a child that leaves something open ends as a process that
// crashed would.
pid_t start_child(const std::function<int()>& child);
// Waits for the child: its exit status, or -1 when a signal ended it.
int wait_child(pid_t pid);

}  // namespace testing_support
