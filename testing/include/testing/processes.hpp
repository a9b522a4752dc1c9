#pragma once
// The processes this test started, directly or through the components it runs, for tests that
// check what a component started or stopped.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The command line of every process descended from this one, each as the kernel keeps it
// (arguments separated and ended by NUL). Other tests run at the same time and start the same
// programs with the same arguments, so a count over the whole machine would see theirs too. A
// process that ends while the list is read is left out.
std::vector<std::string> descendant_command_lines();

// Whether a process of the machine other than this one has `text` in its command line (as the
// kernel keeps it: arguments separated and ended by NUL). A process that ends while the list is
// read is left out, never an error.
bool some_process_runs(std::string_view text);
// Whether the process `pid` runs: it exists and is no zombie.
bool process_running(pid_t pid);
// The command line of the process `pid` as the kernel keeps it; empty when it has ended.
std::string command_line_of(pid_t pid);

// A shell command for a program under test to run while the test stops it: it makes `began`, waits
// until `go_on` exists, then makes `later`. The test makes `go_on` once the stop is over: a command
// the stop did not end then makes `later`. However long the programs take to be at work, the
// command is still there when the stop comes. It waits five minutes at most, so that a test that
// failed before leaves no command behind.
std::string command_until_let_go(const std::filesystem::path& began, const std::filesystem::path& go_on, const std::filesystem::path& later);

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
