// Rendering a 200-message conversation with large tool schemas through a shipped profile, against
// Python's jinja2 (Debian's python3-jinja2) rendering the same template and context in the same run.
// The baseline renders in a child process N times and reports its mean time per render; on both
// sides each render builds its template context from the messages and tools. The two outputs are
// compared byte for byte once before timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ambrel/prompt/formatter.hpp"

// Times the same chat prompt rendered in-process and by a Python child, for two model types. Both
// sides start from one generated conversation and tool list and from a formatter loaded for the
// type. The Python side gets the formatter's template, control tokens and capabilities as a JSON
// case in a temporary folder, and its result is read back from a second file there. That exchange
// must first reproduce the in-process text; only then does the timed loop start children, taking
// the time from their output rather than from the clock around them.
extern char** environ;

namespace {

using nlohmann::ordered_json;
using ambrel::formatter::ChatFormatter;

// Resolved from the source path known at compile time, so the source tree must still be there when
// the benchmark runs.
const std::filesystem::path kOracle = std::filesystem::path(__FILE__).parent_path() / "../../tests/prompt/jinja_oracle.py";

// Builds 24 tools with 24 parameters each, 576 parameter schemas in all. ordered_json keeps
// insertion order, so both renderers see the keys in the same sequence, which the byte comparison
// relies on.
ordered_json make_tools() {
  ordered_json tools = ordered_json::array();
  for (int t = 0; t < 24; ++t) {
    ordered_json props = ordered_json::object();
    for (int p = 0; p < 24; ++p) {
      // The descriptions carry <, >, & and single quotes, which jinja2's tojson filter escapes, so
      // a difference in escaping would show up in the comparison.
      props["param_" + std::to_string(p)] = {
          {"type", p % 3 == 0 ? "array" : "string"},
          {"description", "Parameter " + std::to_string(p) + " of tool " + std::to_string(t) + ": a <value> & 'note' that the model fills in."},
          {"enum", {"alpha", "beta", "gamma"}}};
    }
    tools.push_back({{"type", "function"},
                     {"function", {{"name", "tool_" + std::to_string(t)},
                                   {"description", std::string(200, 'd')},
                                   {"parameters", {{"type", "object"}, {"properties", props}, {"required", {"param_0", "param_1"}}}}}}});
  }
  return tools;
}

// One system message plus 199 in a cycle of user question, agent tool call, tool result and agent
// answer. The last index is 198, and 198 % 4 is 2, so the conversation ends with a tool result.
ordered_json make_messages() {
  ordered_json msgs = ordered_json::array();
  msgs.push_back({{"role", "system"}, {"content", "You are a careful assistant."}});
  for (int i = 0; i < 199; ++i) {
    switch (i % 4) {
      case 0: msgs.push_back({{"role", "user"}, {"content", "Question " + std::to_string(i) + ": " + std::string(300, 'q')}}); break;
      case 1:
        // The arguments are dumped to a string, so they travel as JSON text inside the message and
        // not as a nested object.
        msgs.push_back({{"role", "agent"}, {"content", ""}, {"tool_calls", {{{"id", "c" + std::to_string(i)}, {"type", "function"},
            {"function", {{"name", "tool_3"}, {"arguments", ordered_json{{"param_0", "alpha"}, {"param_1", std::string(80, 'x')}}.dump()}}}}}}});
        break;
      case 2: msgs.push_back({{"role", "tool"}, {"content", "{\"result\": \"" + std::string(200, 'r') + "\"}"}}); break;
      default: msgs.push_back({{"role", "agent"}, {"content", "Answer " + std::to_string(i) + ": " + std::string(300, 'a')}}); break;
    }
  }
  return msgs;
}

// Selects a profile through a throwaway model folder that holds nothing but a config.json with the
// model type. Returns null when creation fails, which callers must check.
std::shared_ptr<const ChatFormatter> formatter(const std::string& type) {
  const auto dir = std::filesystem::temp_directory_path() / ("ambrel-bench-" + std::to_string(getpid()) + "-" + type);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json") << "{\"model_type\": \"" << type << "\"}";
  auto f = ChatFormatter::create(dir);
  // Removed before the result is checked, so a failed creation leaves no folder behind either.
  std::filesystem::remove_all(dir);
  if (!f) return nullptr;
  return *f;
}

void BM_Render(benchmark::State& state, const std::string& type) {
  auto f = formatter(type);
  if (!f) {
    state.SkipWithError("profile missing");
    return;
  }
  const ordered_json msgs = make_messages();
  const ordered_json tools = make_tools();
  std::vector<ordered_json> messages(msgs.begin(), msgs.end());
  std::vector<ordered_json> tool_list(tools.begin(), tools.end());
  size_t bytes = 0;
  for (auto _ : state) {
    // These arguments must match add_generation_prompt, reasoning and task in the JSON inputs of
    // BM_Jinja2Baseline, or the two sides would render different prompts.
    auto out = f->apply_template_with_tools(messages, true, false, std::nullopt, tool_list);
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    // Assigned, not added up: the counter shows the size of one prompt, however many iterations
    // run.
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["prompt_bytes"] = double(bytes);
}

// Runs a program to completion with its stderr discarded and returns its exit code, or -1 when it
// could not be spawned or was ended by a signal. argv must not be empty, and its first entry must
// be a path, since posix_spawn does not search PATH.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call; the cast only satisfies the signature,
  // as posix_spawn does not change the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same render in Python's jinja2: one child process renders `repeat` times; the reported
// time is its mean per render, each building its context (the process start is not counted).
void BM_Jinja2Baseline(benchmark::State& state, const std::string& type) {
  auto f = formatter(type);
  if (!f || access("/usr/bin/python3", X_OK) != 0 || run({"/usr/bin/python3", "-c", "import jinja2"}) != 0) {
    state.SkipWithError("python3-jinja2 is not installed");
    return;
  }
  const auto& ct = f->control_tokens();
  // An absent token becomes JSON null, which Python reads as None, so the key is still present for
  // the template.
  auto opt = [](const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); };
  ordered_json roles = ordered_json::object();
  for (const char* r : {"system", "agent", "user", "tool"}) {
    if (const auto* role = ct.roles.get(r)) {
      roles[r] = {{"role_name", role->role_name}, {"role_start_tag", role->role_start_tag}, {"role_end_tag", role->role_end_tag}};
      // Unlike the optional tokens, a role without its own end_of_message gets no such key at all.
      if (role->end_of_message) roles[r]["end_of_message"] = *role->end_of_message;
    }
  }
  ordered_json tokens = {{"begin_of_text", ct.begin_of_text}, {"end_of_sequence", ct.end_of_sequence},
                         {"end_of_message", ct.end_of_message}, {"start_image_token", opt(ct.start_image_token)},
                         {"end_image_token", opt(ct.end_image_token)}, {"thinking_start_token", opt(ct.thinking_start_token)},
                         {"thinking_end_token", opt(ct.thinking_end_token)}, {"roles", roles}};
  ordered_json inputs = {{"messages", make_messages()}, {"tools", make_tools()}, {"tokens", tokens}, {"add_generation_prompt", true},
                       {"reasoning", false}, {"task", nullptr}, {"capabilities", f->capabilities()}};
  ordered_json cases = ordered_json::array({{{"template", f->chat_template()}, {"formatter", inputs}}});
  // Must be a writable array, because mkdtemp replaces the X characters in place with the name it
  // chose.
  char tmpl[] = "/tmp/ambrel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir(tmpl);
  std::ofstream(dir / "cases.json") << cases.dump();
  {
    // Checked once: both sides render the same bytes.
    std::vector<ordered_json> messages(inputs["messages"].begin(), inputs["messages"].end());
    std::vector<ordered_json> tool_list(inputs["tools"].begin(), inputs["tools"].end());
    auto mine = f->apply_template_with_tools(messages, true, false, std::nullopt, tool_list);
    if (!mine) {
      state.SkipWithError(mine.error().display().c_str());
      std::filesystem::remove_all(dir);
      return;
    }
    // No repeat count is passed here; the timed loop below adds it as a further argument.
    if (run({"/usr/bin/python3", kOracle.string(), (dir / "cases.json").string(), (dir / "out.json").string()}) != 0) {
      state.SkipWithError("the jinja2 oracle failed");
      std::filesystem::remove_all(dir);
      return;
    }
    std::ifstream in(dir / "out.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const auto out = nlohmann::json::parse(ss.str());
    // Looks for the key first: out is const, and operator[] on a const json value must not be
    // given a missing key.
    if (!out[0].contains("ok") || out[0]["ok"].get<std::string>() != *mine) {
      state.SkipWithError("the two renders differ");
      std::filesystem::remove_all(dir);
      return;
    }
  }
  const int repeat = 20;
  for (auto _ : state) {
    if (run({"/usr/bin/python3", kOracle.string(), (dir / "cases.json").string(), (dir / "out.json").string(), std::to_string(repeat)}) != 0) {
      state.SkipWithError("the jinja2 oracle failed");
      // Leaves the loop rather than the function, so the folder is still removed below; the
      // earlier exits remove it themselves.
      break;
    }
    std::ifstream in(dir / "out.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const auto out = nlohmann::json::parse(ss.str());
    if (!out[0].contains("ns")) {
      state.SkipWithError("the jinja2 oracle could not render");
      break;
    }
    // The child reports nanoseconds and the library expects seconds: 4500000 becomes 0.0045, shown
    // as 4.5 ms.
    state.SetIterationTime(out[0]["ns"].get<double>() / 1e9);
    state.counters["prompt_bytes"] = double(out[0]["ok"].get<std::string>().size());
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_Render, qwen2, std::string("qwen2"))->Unit(benchmark::kMillisecond);
// Manual time makes the library use the value given to SetIterationTime. The fixed count of 3
// bounds the children started in the timed loop, each rendering 20 times, so 60 renders in all.
BENCHMARK_CAPTURE(BM_Jinja2Baseline, qwen2, std::string("qwen2"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, llama3, std::string("llama3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jinja2Baseline, llama3, std::string("llama3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
