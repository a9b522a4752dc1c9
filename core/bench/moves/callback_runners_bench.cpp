// The cost of a sandboxed Python callback (child start, bootstrap, system-call filter, audit hook)
// against starting the bare interpreter, and of 1,000 external calls against 1,000 line round trips
// through a plain pipe to `cat`; a shell callback against base::run_process of the same command.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <unistd.h>

#include "base/process.hpp"
#include "core/moves/python_callback.hpp"
#include "core/moves/shell_callback.hpp"

namespace {

using namespace kivo::moves;
using namespace std::chrono_literals;

// Times Python and shell callbacks beside plain child processes doing comparable work. The
// callback benchmarks first run once and compare the result text, and a mismatch or error aborts
// the program, so a wrong result is never timed. The Python ones share a context whose graph
// function returns one fixed JSON text, which keeps real graph work out of the figures. All cases
// use real time, because the work happens largely in child processes, whose CPU time the calling
// thread's clock does not include.
CallbackRunContext python_context() {
  CallbackRunContext context;
  context.graph = [](const JsonText&) -> std::expected<JsonText, std::string> {
    return JsonText{R"({"operation":"delete_node","id":"n"})"};
  };
  return context;
}

std::string run_python(const std::string& code, const CallbackRunContext& context) {
  auto got = run_python_callback(PythonCallback{code, {"delete_node"}}, "b", "hello", context);
  if (!got) std::abort();
  return got->result.text;
}

// The last line, a bare n, is the script's result. Each reply is an object with two keys,
// operation and id, so len gives 2 and 1000 calls add up to 2000.
const std::string kThousandCalls = "n = 0\nfor i in range(1000):\n  n += len(delete_node('n'))\nn";

void BM_PythonCallbackTrivial(benchmark::State& state) {
  const auto context = python_context();
  // The result is JSON text, so the expected string carries its own quotes.
  if (run_python("value.upper()", context) != "\"HELLO\"") std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(run_python("value.upper()", context));
}
BENCHMARK(BM_PythonCallbackTrivial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonInterpreterPassBaseline(benchmark::State& state) {
  base::ProcessOptions options;
  // -I ignores Python environment variables and the user's site directory, and -S skips importing
  // site, which leaves little more than interpreter startup.
  options.argv = {"/usr/bin/python3", "-I", "-S", "-c", "pass"};
  for (auto _ : state) {
    auto out = base::run_process(options, "", 30s);
    if (!out || !out->status.success()) std::abort();
  }
}
BENCHMARK(BM_PythonInterpreterPassBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonCallbackThousandExternalCalls(benchmark::State& state) {
  const auto context = python_context();
  if (run_python(kThousandCalls, context) != "2000") std::abort();
  // Includes one child start per iteration; subtracting the trivial callback's time leaves roughly
  // the cost of the 1,000 calls.
  for (auto _ : state) benchmark::DoNotOptimize(run_python(kThousandCalls, context));
}
BENCHMARK(BM_PythonCallbackThousandExternalCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 lines of the size of a call message written to `cat` and read back, one at a time.
void BM_PipeEchoThousandLinesBaseline(benchmark::State& state) {
  const std::string line = R"({"call":"delete_node","args":["n"],"types":["str"]})" "\n";
  for (auto _ : state) {
    base::ProcessOptions options;
    options.argv = {"cat"};
    options.stdin_mode = base::Stdio::Pipe;
    options.stdout_mode = base::Stdio::Pipe;
    // Spawned inside the timed loop, so this baseline also pays for one child start per iteration.
    auto child = base::Process::spawn(options);
    if (!child) std::abort();
    char buf[4096];
    for (int i = 0; i < 1000; ++i) {
      if (::write(child->stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
      size_t got = 0;
      // A pipe read may return only part of a line. Just one line is in flight, so counting to
      // line.size() cannot run into the next one.
      while (got < line.size()) {
        const ssize_t r = ::read(child->stdout_fd(), buf, sizeof buf);
        // Zero means cat has closed its output; without the abort the loop would never end.
        if (r <= 0) std::abort();
        got += static_cast<size_t>(r);
      }
    }
    // End of file on stdin makes cat exit, so the wait ends well before its limit.
    child->close_stdin();
    child->wait_for(10s);
  }
}
BENCHMARK(BM_PipeEchoThousandLinesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellCallback(benchmark::State& state) {
  CallbackRunContext context;
  context.programs.default_shell = "/bin/sh";
  const ShellCallback callback{.command = "echo {value}", .working_directory = "/", .timeout_seconds = {}, .shell = {}};
  auto once = run_shell_callback(callback, "hi there", context);
  if (!once || once->result.text != "\"hi there\\n\"") std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(run_shell_callback(callback, "hi there", context));
}
BENCHMARK(BM_ShellCallback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunProcessShellBaseline(benchmark::State& state) {
  base::ProcessOptions options;
  // With sh -c, the argument after the script becomes $0, so "kivo-callback" fills that place and
  // "hi there" arrives as $1.
  options.argv = {"/bin/sh", "-c", "echo \"$1\"", "kivo-callback", "hi there"};
  options.cwd = "/";
  auto once = base::run_process(options, "", 30s);
  // This is raw stdout with a real newline, whereas the callback above returns the same output as
  // a quoted JSON string.
  if (!once || once->stdout_text != "hi there\n") std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(base::run_process(options, "", 30s));
}
BENCHMARK(BM_RunProcessShellBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
