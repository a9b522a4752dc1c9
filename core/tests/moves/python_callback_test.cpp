// Sandboxed Python callbacks against the real interpreter: results and value conversion, external
// functions (graph through a recording port, run_shell, http_get on loopback, launch through an
// opener stand-in), limits, and each refusal of the sandbox.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/moves/python_callback.hpp"
#include "testing/memory.hpp"
#include "testing/temp_dir.hpp"

namespace core_moves_test {

namespace fs = std::filesystem;
using namespace kivo::moves;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

class PythonCallbackTest : public ::testing::Test {
 protected:
  // Installs a graph port that stands in for the real one. The id selects the reply: "fail" gives
  // an error, "big" gives numbers at the edges of the integer range, and anything else echoes the
  // operation back.
  void SetUp() override {
    context.graph = [this](const JsonText& op) -> std::expected<JsonText, std::string> {
      // Stored before the reply is chosen, so an operation that fails is counted as well.
      operations.push_back(op.text);
      ordered_json o = op.value();
      if (o.value("id", "") == "fail") return std::unexpected(std::string("delete_node failed: no such node"));
      // Written as raw text so the exact number forms reach the Python side: 18446744073709551615
      // is 2^64 - 1, too big for a signed 64-bit integer.
      if (o.value("id", "") == "big") return JsonText{R"({"n":18446744073709551615,"m":-1,"f":1.0})"};
      // The id and kind are copied only when present, so the reply also shows which fields the
      // operation carried; add_edge has neither.
      ordered_json result{{"operation", o["op"]}};
      if (o.contains("id")) result["id"] = o["id"];
      if (o.contains("kind")) result["kind"] = o["kind"];
      return JsonText::from(result);
    };
  }

  // The list in external names the functions the snippet may call, so by default it has none. The
  // value "hello" is what the snippet sees as its variable value.
  CallbackRunResult run(std::string code, std::vector<std::string> external = {}, std::string_view value = "hello") {
    return run_python_callback(PythonCallback{std::move(code), std::move(external)}, "b1", value, context);
  }
  // The result's JSON text, or the error prefixed with "error: ".
  std::string outcome(std::string code, std::vector<std::string> external = {}, std::string_view value = "hello") {
    auto got = run(std::move(code), std::move(external), value);
    // The prefix cannot be confused with a result: a JSON string starts with a quotation mark, so
    // a snippet returning the text "error: x" still looks different.
    if (!got) return "error: " + got.error();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_FALSE(got->message);
    return got->result.text;
  }

  CallbackRunContext context;
  std::vector<std::string> operations;
  testing_support::TempDir tmp;
};

// The result is the value of the snippet's last expression; a snippet ending in a statement gives
// null, and print does not disturb the result. Unlike in the shell callbacks, "{value}" is not
// replaced in the code: the answer arrives as a Python variable.
TEST_F(PythonCallbackTest, ResultsAndValueConversion) {
  // Integers outside 64 bits become strings, so 2**70 is quoted while -2**63 just fits. NaN and
  // infinities become null, as JSON has no form for them. Tuples, sets and bytes become arrays.
  // Keys 1 and '1' collide as "1" and the later value wins. A list containing itself yields
  // "[...]" instead of endless nesting, and a lone surrogate becomes "?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"value.upper()", R"("HELLO")"},
      {"{'a': 1}", R"({"a":1})"},
      {"None", "null"},
      {"x = value", "null"},
      {"'{value}' + value", R"("{value}hello")"},
      {"print('to standard output')\n7", "7"},
      {"2**70", R"("1180591620717411303424")"},
      {"-2**63", "-9223372036854775808"},
      {"[float('nan'), float('inf'), -float('inf'), 1.5]", "[null,null,null,1.5]"},
      {"b'AB'", "[65,66]"},
      {"{1: 'a', '1': 'b', 2: 'c'}", R"({"1":"b","2":"c"})"},
      {"(set([1]),)", "[[1]]"},
      {"frozenset()", "[]"},
      {"from collections import namedtuple\nT = namedtuple('T', 'a b')\nT(1, 'x')", R"([1,"x"])"},
      {"from dataclasses import dataclass\n@dataclass\nclass P:\n  x: int\n  y: str\nP(1, 'a')", R"({"x":1,"y":"a"})"},
      {"import pathlib\npathlib.PurePosixPath('/a/b')", R"("/a/b")"},
      {"...", R"("Ellipsis")"},
      {"int", R"("<class 'int'>")"},
      {"len", R"("<built-in function len>")"},
      {"ValueError('x')", R"("x")"},
      {"l = [1]\nl.append(l)\nl", R"([1,"[...]"])"},
      {"{(1, 2): None}", R"x({"(1, 2)":null})x"},
      {"'\\udc80x'", R"("?x")"},
      {"import json, math\njson.dumps({'p': round(math.pi, 2)})", R"("{\"p\": 3.14}")"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the code is printed to tell which row
  // it was.
  for (const auto& [code, json] : cases) EXPECT_EQ(outcome(code), json) << code;
}

TEST_F(PythonCallbackTest, ErrorsAndLimits) {
  // The error is the exception's own text; only an exception without text, as in the next check,
  // falls back to the whole traceback.
  EXPECT_EQ(outcome("raise ValueError('bad')"), "error: bad");
  const std::string bare = outcome("x = 1\nraise ValueError()");
  // The raise stands on the snippet's second line, and the traceback must say so: whatever is
  // wrapped around the code may not shift its line numbers.
  EXPECT_TRUE(bare.starts_with("error: Traceback (most recent call last):\n  File \"move_callback.py\", line 2")) << bare;
  EXPECT_TRUE(bare.ends_with("\nValueError")) << bare;
  // A syntax error has no frame of its own to show, so the file name and line come inside the
  // message.
  EXPECT_EQ(outcome("x = (1,"), "error: '(' was never closed (move_callback.py, line 1)");
  EXPECT_EQ(outcome("def f(n): return f(n + 1)\nf(0)"), "error: maximum recursion depth exceeded");
  // Not even a handler catching everything survives the recursion limit.
  EXPECT_EQ(outcome("def f(): return f()\ntry:\n  f()\nexcept BaseException:\n  pass\n'caught'"),
            "error: maximum recursion depth exceeded");
  // Nor a context manager that swallows it, nor a guard the snippet rebinds or removes.
  for (const std::string code : {
           "import contextlib\ndef f(): return f()\nwith contextlib.suppress(RecursionError):\n  f()\n'survived'",
           "import contextlib\ndef f(): return f()\nwith open.__class__ if False else contextlib.suppress(Exception) as s, "
           "contextlib.nullcontext():\n  f()\n'survived'",
           "class Eat:\n  def __enter__(self): return self\n  def __exit__(self, *a): return True\n"
           "def f(): return f()\nwith Eat():\n  f()\n'survived'",
           "__kivo_guard__ = lambda: None\ndef f(): return f()\ntry:\n  f()\nexcept RecursionError:\n  pass\n'survived'",
           "import builtins\nbuiltins.isinstance = lambda *a: False\nRecursionError = KeyError\ndef f(): return f()\n"
           "try:\n  f()\nexcept BaseException:\n  pass\n'survived'",
       })
    EXPECT_EQ(outcome(code), "error: maximum recursion depth exceeded") << code;
  // The wrapper keeps what a with statement does otherwise.
  EXPECT_EQ(outcome("import contextlib\nwith contextlib.suppress(KeyError):\n  {}['x']\nwith open.__class__ if False else "
                    "contextlib.nullcontext(5) as v:\n  w = v\nw"),
            "5");
  // A with statement on something that is no context manager must still raise Python's own
  // TypeError, with its usual wording, inside the snippet.
  EXPECT_EQ(outcome("try:\n  with 3:\n    pass\nexcept TypeError as e:\n  r = str(e)\nr"),
            R"("'int' object does not support the context manager protocol")");
  // 990 nested calls stay within the limit of 1000.
  EXPECT_EQ(outcome("def f(n): return 0 if n == 0 else f(n - 1) + 1\nf(990)"), "990");
  EXPECT_EQ(outcome("import asyncio\nawait asyncio.sleep(0)"),
            "error: Python async callbacks are not supported in move callbacks");
  // How long the await would take makes no difference: sleep(0) only yields once and sleep(1)
  // needs a timer, yet both get the same refusal.
  EXPECT_EQ(outcome("import asyncio\nawait asyncio.sleep(1)"),
            "error: Python async callbacks are not supported in move callbacks");

  // Values deeper than the reader's limit are refused both ways.
  EXPECT_EQ(outcome("a = []\nb = a\nfor i in range(200):\n  b.append([])\n  b = b[0]\na"),
            "error: Python value is nested deeper than 127 levels");
  // The same list, 200 levels below its outer one, now goes the other way, as an argument to an
  // external function, and meets the same limit of 127.
  EXPECT_EQ(outcome("a = []\nb = a\nfor i in range(200):\n  b.append([])\n  b = b[0]\ndelete_node(a)", {"delete_node"}),
            "error: Python value is nested deeper than 127 levels");

  // Lowered only for the endless loop; the cases above ran with the default time. The context
  // belongs to this test's fixture, so other tests keep their own limit.
  context.python.run_time = 1s;
  const auto start = std::chrono::steady_clock::now();
  // The handler inside the loop would swallow an exception raised to stop it, so the run must end
  // by means the snippet cannot catch.
  const std::string loop = outcome("while True:\n  try:\n    pass\n  except BaseException:\n    pass");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(loop.starts_with("error: time limit exceeded: 1s > 1")) << loop;
}

using testing_support::peak_memory;
using testing_support::reset_peak_memory;
using testing_support::resident_memory;

// A snippet writing to its channel without ever ending a line: the run ends at the message limit,
// with the child, and this process grows by little more than that limit.
TEST_F(PythonCallbackTest, AChannelFloodEndsTheRunWithinItsBound) {
  // 4u << 20 is 4194304, the number that must appear in the error.
  context.python.message_bytes = 4u << 20;
  // Kept well above the expected duration, so that the message limit and not the clock ends the
  // run; the ten-second check below confirms it.
  context.python.run_time = 20s;
  const uint64_t before = resident_memory();
  // The peak covers the whole life of the process, so without a reset a memory-hungry earlier test
  // could fail this one.
  reset_peak_memory();
  const auto start = std::chrono::steady_clock::now();
  // Descriptor 4 is the channel back to this process. At 65536 bytes a write, 64 writes reach the
  // limit exactly and one more goes over it, with no newline to end the message.
  EXPECT_EQ(outcome("import os\nchunk = b'x' * 65536\nwhile True:\n  os.write(4, chunk)"),
            "error: Python sandbox sent a message longer than the limit of 4194304 bytes; the run was ended");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The allowance of 64 MiB is sixteen times the message limit: room enough for buffers and the
  // allocator, while reading without a bound would overshoot it.
  EXPECT_LT(peak_memory(), before + (64u << 20)) << "before " << before;

}

TEST_F(PythonCallbackTest, SandboxRefusals) {
  // The second column is the name the refusal reports, which can differ from the call in the
  // snippet: setting os.environ shows up as os.putenv, and subprocess.run as subprocess.Popen. The
  // last row shows that a refusal ends the run even when the snippet catches BaseException.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"open('/etc/passwd').read()", "open"},
      {"open('" + (tmp / "written").string() + "', 'w').write('x')", "open"},
      {"import os\nos.open('/etc/hostname', os.O_RDONLY)", "open"},
      {"import os\nos.listdir('/')", "os.listdir"},
      {"import socket\nsocket.socket()", "socket.__new__"},
      {"import subprocess\nsubprocess.run(['true'])", "subprocess.Popen"},
      {"import os\nos.system('true')", "os.system"},
      {"import os\nos.fork()", "os.fork"},
      {"import os\nos.environ['X'] = '1'", "os.putenv"},
      {"import ctypes\nctypes.CDLL(None)", "ctypes.dlopen"},
      {"try:\n  open('/etc/passwd')\nexcept BaseException:\n  pass\n'caught'", "open"},
  };
  for (const auto& [code, event] : cases)
    EXPECT_EQ(outcome(code), "error: Python OS calls are not supported in move callbacks (function: " + event + ")") << code;
  // The refusal has to come before the effect: opening with 'w' would already have created the
  // file.
  EXPECT_FALSE(fs::exists(tmp / "written"));

  // 1 << 30 bytes is 1 GiB, more than the sandbox grants. MemoryError carries no text, so the
  // error is a traceback and only its last line is compared.
  const std::string memory = outcome("x = bytearray(1 << 30)\nlen(x)");
  EXPECT_TRUE(memory.ends_with("\nMemoryError")) << memory;
  // 1 MiB is still granted, so the failure above comes from the size and not from the type.
  EXPECT_EQ(outcome("x = bytearray(1 << 20)\nlen(x)"), "1048576");
}

TEST_F(PythonCallbackTest, SystemCallFilterRefusesOnItsOwn) {
  // With the audit hook off, a refusal can come only from the system call filter. The error then
  // is an ordinary Python exception with errno 1, EPERM, and no longer the message about OS calls.
  context.python.audit_hook = false;
  const std::string refused = "error: [Errno 1] Operation not permitted";
  EXPECT_EQ(outcome("import socket\nsocket.socket()"), refused);
  EXPECT_EQ(outcome("import socket\nsocket.socketpair()"), refused);
  EXPECT_EQ(outcome("import os\nos.fork()"), refused);
  EXPECT_EQ(outcome("import os\nos.execv('/bin/true', ['true'])"), refused);
  // subprocess has to create a process first, so it meets the same refusal as os.fork although it
  // is reached through a library.
  EXPECT_EQ(outcome("import subprocess\nsubprocess.run(['/bin/true']).returncode"), refused);
  // Threads are not processes.
  EXPECT_EQ(outcome("import threading\nr = []\nt = threading.Thread(target=lambda: r.append(1))\nt.start()\nt.join()\nr"),
            "[1]");
}

// Follows a call all the way: the snippet's arguments become one JSON operation, recorded by the
// fixture's port, and the port's reply comes back as a Python value.
TEST_F(PythonCallbackTest, ExternalCallsAndTheirArguments) {
  const std::vector<std::string> graph = {"create_node", "update_node", "add_edge", "delete_node"};
  EXPECT_EQ(outcome("create_node('action', 'a1', '{\"name\": \"Call mom\"}')", graph),
            R"({"operation":"create_node","id":"a1","kind":"action"})");
  // The properties are merged into the operation itself, next to kind and id, after being decoded
  // from the JSON string.
  EXPECT_EQ(operations.back(), R"({"op":"create_node","kind":"action","id":"a1","name":"Call mom"})");
  EXPECT_EQ(outcome("create_node('action', 'a1', {'name': 'Call mom'})['id']", graph), R"("a1")");
  // A dict gives exactly the same operation as the JSON string above.
  EXPECT_EQ(operations.back(), R"({"op":"create_node","kind":"action","id":"a1","name":"Call mom"})");
  EXPECT_EQ(outcome("create_node('action', 'a1', {'id': 'a2', 'x': 1})['id']", graph), R"("a2")");
  // Because of that merging, a property called id replaces the positional one: 'a1' was passed,
  // but 'a2' is sent, still in the place where id stood.
  EXPECT_EQ(operations.back(), R"({"op":"create_node","kind":"action","id":"a2","x":1})");
  EXPECT_EQ(outcome("update_node('n', '{\"title\": \"T\"}')", graph), R"({"operation":"update_node","id":"n"})");
  // An update keeps its properties apart under "fields", so here a property called id would not
  // change which node is addressed.
  EXPECT_EQ(operations.back(), R"({"op":"update_node","id":"n","fields":{"title":"T"}})");
  // A surplus fourth argument is dropped without an error; the recorded operation has just the two
  // ends and the type.
  EXPECT_EQ(outcome("add_edge('a', 'b', 'blocks', 'ignored')", graph), R"({"operation":"add_edge"})");
  EXPECT_EQ(operations.back(), R"({"op":"add_edge","from_id":"a","to_id":"b","edge_type":"blocks"})");
  // 2^64 - 1 does not fit a signed 64-bit integer and arrives as a float, -1 stays an int, and 1.0
  // stays a float rather than turning into 1.
  EXPECT_EQ(outcome("r = delete_node('big')\n[type(r['n']).__name__, type(r['m']).__name__, type(r['f']).__name__]", graph),
            R"(["float","int","float"])");

  // Arguments are checked in turn before the graph is asked. The type named in an error is the
  // Python one: 2**70 is still reported as int, although as a result it would become a string.
  // 'fetch' is on the list of permitted names, but no such function exists, so the call itself is
  // what fails.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"add_edge('a', 'b')", "Python external function 'add_edge' missing required argument at index 2"},
      {"create_node(1, 'a', '{}')",
       "Python external function 'create_node' argument 'kind' must be string: expected str, got int"},
      {"create_node(2**70, 'a', '{}')",
       "Python external function 'create_node' argument 'kind' must be string: expected str, got int"},
      {"from collections import namedtuple\ncreate_node(namedtuple('T', 'a')(1), 'a', '{}')",
       "Python external function 'create_node' argument 'kind' must be string: expected str, got namedtuple"},
      {"create_node('k', 'a', 'plain words')",
       "Python external function 'create_node' argument 'properties_json' must contain valid JSON: expected value at line 1 "
       "column 1"},
      {"update_node('n', '[1]')", "Python external function 'update_node' argument 'properties_json' must decode to an object"},
      {"delete_node('fail')", "delete_node failed: no such node"},
      {"delete_node(id='x')", "Python external function 'delete_node' does not support keyword arguments"},
      {"fetch('x')", "Unsupported Python external function 'fetch'"},
      {"run_shell('exit 1')", "Shell command failed with exit code 1"},
  };
  // Taken after the successful calls above, so the check after the loop counts only what the
  // failure table sends.
  const size_t before = operations.size();
  for (const auto& [code, error] : failures)
    EXPECT_EQ(outcome(code, {"create_node", "update_node", "add_edge", "delete_node", "fetch", "run_shell"}), "error: " + error)
        << code;
  EXPECT_EQ(operations.size(), before + 1);  // only the failing delete reached the graph

  // Errors are RuntimeErrors the snippet may catch.
  EXPECT_EQ(outcome("try:\n  delete_node(id='x')\nexcept RuntimeError as e:\n  r = 'caught: ' + str(e)\nr", graph),
            R"("caught: Python external function 'delete_node' does not support keyword arguments")");
  // A function not listed is no name in the snippet.
  EXPECT_EQ(outcome("delete_node('x')"), "error: name 'delete_node' is not defined");

  // Without a port the function is still defined in the snippet, since it is on the list; it is
  // the call that fails.
  context.graph = nullptr;
  EXPECT_EQ(outcome("delete_node('x')", graph), "error: " + std::string(kNoGraphPort));
}

TEST_F(PythonCallbackTest, RunShellHttpGetAndLaunch) {
  const fs::path home = tmp / "home";
  fs::create_directories(home);
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  // The result is the command's standard output with its newline kept, which JSON shows as \n.
  EXPECT_EQ(outcome("run_shell('echo hi')", {"run_shell"}), R"("hi\n")");
  // run_shell is given no directory here, so it starts in HOME, as a shell callback without one
  // does.
  EXPECT_EQ(outcome("run_shell('pwd')", {"run_shell"}), "\"" + home.string() + "\\n\"");
  ::setenv("HOME", old_home.c_str(), 1);

  httplib::Server server;
  server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("nope", "text/plain");
  });
  // Binding to any free port before the serving thread starts makes the port number known at once
  // and avoids clashes with other programs.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/missing";
  const std::string get = "http_get('" + url + "')";
  // Fetched first under the default settings, which refuse a loopback address, and then again with
  // private addresses allowed. The URL is the same, so the setting alone explains the difference.
  const std::string screened = outcome(get, {"http_get"});
  context.http.allow_private_addresses = true;
  const std::string fetched = outcome(get, {"http_get"});
  // Private addresses are allowed by now, so these two errors come from the URL itself: one cannot
  // be parsed and the other has a scheme that is not supported.
  const std::string not_url = outcome("http_get('not a url')", {"http_get"});
  const std::string file_url = outcome("http_get('file:///etc/passwd')", {"http_get"});
  // All the replies are already held in strings, so the server can be stopped and its thread
  // joined before anything is checked.
  server.stop();
  serving.join();
  // Status 404 is not an error to the snippet: it gets the body, just as it would for a page that
  // exists.
  EXPECT_EQ(fetched, R"("nope")");
  EXPECT_TRUE(screened.starts_with("error: Python http_get failed: ")) << screened;
  EXPECT_NE(screened.find("loopback"), std::string::npos) << screened;
  EXPECT_TRUE(not_url.starts_with("error: Python http_get failed: invalid URL 'not a url'")) << not_url;
  EXPECT_EQ(file_url, "error: Python http_get failed: unsupported URL scheme 'file'");

  const fs::path opener = tmp / "opener";
  // Records its arguments, then fails with exit code 4 and a line on standard error for the target
  // "bad" only.
  std::ofstream(opener) << "#!/bin/sh\necho \"$@\" > '" << (tmp / "opened").string()
                        << "'\n[ \"$1\" = bad ] && { echo 'cannot open' >&2; exit 4; }\nexit 0\n";
  fs::permissions(opener, fs::perms::owner_all);
  // A full path, so PATH can stay as it is.
  context.programs.launcher = opener.string();
  // An opener that prints nothing gives the snippet an empty string, whereas a launch callback
  // would give the target as its result.
  EXPECT_EQ(outcome("launch('https://example.com')", {"launch"}), R"("")");
  std::ifstream opened(tmp / "opened");
  std::string line;
  std::getline(opened, line);
  EXPECT_EQ(line, "https://example.com");
  EXPECT_EQ(outcome("launch('bad')", {"launch"}), "error: cannot open");
  // The rule against a leading '-' holds for targets from Python code as well.
  EXPECT_EQ(outcome("launch('--new-window')", {"launch"}), "error: Launch target must not begin with '-': --new-window");
}

// Calls the argument readers directly, without starting an interpreter.
TEST(PythonArguments, Readers) {
  // Each argument is its JSON text together with the name of its Python type. The first two are
  // both strings, one holding JSON and the other plain words; the list ends at index 3.
  const std::vector<PythonArg> args = {{JsonText{R"("{\"a\":1}")"}, "str"},
                                       {JsonText{R"("plain words")"}, "str"},
                                       {JsonText{R"({"b":[1,2]})"}, "dict"},
                                       {JsonText{"3"}, "int"}};
  // Decoded twice: the argument is a JSON string, and the text inside it is parsed again to give
  // the object.
  EXPECT_EQ(parse_python_json_arg(args, 0, "f", "p")->text, R"({"a":1})");
  EXPECT_EQ(parse_python_json_arg(args, 1, "f", "p").error(),
            "Python external function 'f' argument 'p' must contain valid JSON: expected value at line 1 column 1");
  // A dict is taken as it stands, with no second decoding.
  EXPECT_EQ(parse_python_json_arg(args, 2, "f", "p")->text, R"({"b":[1,2]})");
  EXPECT_EQ(parse_python_json_arg(args, 4, "f", "p").error(), "Python external function 'f' missing required argument at index 4");
  // The same text that failed as JSON above is a perfectly good string argument, and it comes back
  // without its quotation marks.
  EXPECT_EQ(*parse_python_string_arg(args, 1, "f", "s"), "plain words");
  // The "got" part repeats the type name stored with the argument, not one worked out from the
  // JSON.
  EXPECT_EQ(parse_python_string_arg(args, 3, "f", "s").error(),
            "Python external function 'f' argument 's' must be string: expected str, got int");
  // Index 4 is one past the last argument; both readers report it as missing, with the same text,
  // before looking at any type.
  EXPECT_EQ(parse_python_string_arg(args, 4, "f", "s").error(), "Python external function 'f' missing required argument at index 4");
}

}  // namespace

}  // namespace core_moves_test
