#pragma once
// Sandboxed Python callbacks. The snippet runs in Debian's CPython in a child process of its own:
// `python3 -I -S -B` runs our bootstrap, which reads the run's set-up as one JSON line on descriptor
// 3, loads the modules a snippet may import, and then confines itself for good before any of the
// snippet runs: a new user and PID namespace where unprivileged ones are allowed (the confined
// process is the first of that PID namespace; the bootstrap's first process waits for it), resource
// limits (address space, file size, processes, CPU), no_new_privs, Landlock handling every
// file-system right and allowing none where the kernel has it, and a system-call filter refusing
// sockets, exec, process creation other than threads, io_uring, reaching other processes (ptrace,
// process_vm_readv/writev, pidfd_open, pidfd_getfd, kcmp, signals to others) and opening, creating,
// renaming, linking, truncating or removing files. The kernel holds these whatever the snippet does
// to the interpreter; a child that cannot install the filter ends with "Python sandbox could not be
// set up: ..." and runs nothing. The audit hook (open, os, socket, subprocess and similar events end
// the run naming the event) is only there for its clearer messages. The snippet runs with the
// answer in `value`. The child converts its values to JSON itself and writes JSON lines on
// descriptor 4: one per external call (name, arguments, the arguments' Python type names), answered
// on descriptor 3, and one final line. The core kills the child past the run's wall-clock limit.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "core/moves/callback_definition.hpp"
#include "core/moves/callback_run.hpp"

namespace kivo::moves {

// The file name under which tracebacks show the snippet.
inline constexpr std::string_view kPythonScriptName = "move_callback.py";
// Containers nested deeper than this are refused both ways, so every message stays within the JSON
// reader's depth limit.
inline constexpr int kPythonValueDepthLimit = base::json::kDefaultDepthLimit - 1;

// The bootstrap program the child runs.
extern const std::string_view kPythonBootstrap;

// An argument of an external call as the child sends it: its value converted to JSON in the child
// and the name of its Python type ("str", "int", "dict", "namedtuple", ...).
struct PythonArg {
  JsonText value;
  std::string type_name;
};

// Argument `index` as text: "Python external function '{}' missing required argument at index {}"
// or "Python external function '{}' argument '{}' must be string: expected str, got {type}".
std::expected<std::string, std::string> parse_python_string_arg(const std::vector<PythonArg>& args, size_t index,
                                                                std::string_view function, std::string_view argument);
// Argument `index` as JSON: a str is parsed as JSON text ("... must contain valid JSON: {}"), any
// other value is taken as converted.
std::expected<JsonText, std::string> parse_python_json_arg(const std::vector<PythonArg>& args, size_t index,
                                                           std::string_view function, std::string_view argument);

// Serves one external call: launch, http_get, run_shell, add_edge, create_node, update_node,
// delete_node. Gives the JSON value handed back to the snippet, or the error text it raises there.
std::expected<JsonText, std::string> dispatch_python_external(std::string_view name, const std::vector<PythonArg>& args,
                                                              const CallbackRunContext& context);

// Runs the snippet. Result: the snippet's final value as JSON (its last statement when that is an
// expression, else null); no message.
CallbackRunResult run_python_callback(const PythonCallback& callback, std::string_view block_id, std::string_view value,
                                      const CallbackRunContext& context);

}  // namespace kivo::moves
