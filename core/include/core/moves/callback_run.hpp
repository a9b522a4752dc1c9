#pragma once
// What every callback runner shares: the outcome of a successful run, the context a run is given
// (stop token, database, graph, the programs it starts, limits), the placeholder rule and the
// environment of the child processes callbacks start.
//
// A runner takes the decoded definition of its kind, the answer text and the context, and returns
// an outcome or an error text; it blocks its thread until the work is done, the time limit strikes
// or the context's stop token is triggered (the run is then dropped: its children are killed and
// reaped before the runner returns).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/moves/callback_definition.hpp"

namespace kivo::db {
class KivoDbPool;
}

namespace kivo::moves {

// A successful run: a short account of what happened (absent when there is nothing to say) and the
// kind's data as JSON.
struct CallbackOutcome {
  std::optional<std::string> message;
  JsonText result;
  bool operator==(const CallbackOutcome&) const = default;
};

using CallbackRunResult = std::expected<CallbackOutcome, std::string>;

// Runs one graph operation object ({"op": ..., ...}) and gives its JSON result (the object with
// "operation" and the ids) or the operation's error text. The graph-callback engine fills it; the
// Python graph functions call it.
using GraphOperationPort = std::function<std::expected<JsonText, std::string>(const JsonText& operation)>;

// Limits of one sandboxed Python run.
struct PythonLimits {
  // Wall-clock time from the set-up of the run, time spent in external calls included; checked
  // while the snippet executes. Past it the child is killed.
  std::chrono::milliseconds run_time{60'000};
  int recursion_limit = 1000;
  uint64_t memory_bytes = 512ull << 20;  // address space of the child
  uint64_t file_size_bytes = 0;          // largest file the child may write
  // The longest message the child may send on its channel (a call of an external function with its
  // arguments, or the result); one longer ends the run and the child.
  uint64_t message_bytes = 16ull << 20;
  // The audit hook is the first wall (it names the refused call); tests turn it off to show that
  // the system-call filter refuses on its own.
  bool audit_hook = true;
};

// "/bin/zsh" when it is an executable file, else "/bin/sh".
std::string default_callback_shell();

// The programs callbacks start.
struct CallbackPrograms {
  // The shell used when a shell callback names none, and the one of Python's run_shell.
  std::string default_shell = default_callback_shell();
  // Opens a target with the desktop's default handler.
  std::string launcher = "xdg-open";
  std::chrono::milliseconds launch_timeout{30'000};
  // Debian's CPython.
  std::string python = "/usr/bin/python3";
};

// The screened, bounded HTTP client of http callbacks and of Python's http_get.
struct CallbackHttpSettings {
  // Lets requests reach loopback, link-local and private addresses (tests with loopback servers).
  bool allow_private_addresses = false;
  uint64_t max_body_bytes = 16ull << 20;
  int max_redirects = 10;
  std::chrono::milliseconds http_get_timeout{30'000};
};

struct CallbackRunContext {
  // Triggered when the run is dropped.
  std::stop_token stop;
  // The party store (party callbacks).
  const db::KivoDbPool* db = nullptr;
  // The agent that proposed the move: the one agent a party callback may speak for.
  std::optional<std::string> proposing_agent_id;
  // Graph operations (Python's graph functions); empty: they fail with kNoGraphPort.
  GraphOperationPort graph;
  CallbackPrograms programs;
  CallbackHttpSettings http;
  PythonLimits python;
};

inline constexpr std::string_view kNoGraphPort = "Graph operations are not available to this callback run";

// Every "{value}" replaced by the answer, left to right, nothing escaped; the inserted answer is
// not searched again.
std::string substitute_placeholder(std::string_view text, std::string_view value);

// The environment of callback children, taken from this process's: PATH, HOME, USER, LANG, LC_*,
// TZ and TMPDIR; for launches also the session's display, desktop and bus variables. Nothing else
// (no keys, tokens or secrets) is passed on.
std::map<std::string, std::string> callback_child_environment(bool for_launch);

}  // namespace kivo::moves
