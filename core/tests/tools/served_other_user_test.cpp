// Another user of this machine calls the workspace tools over the real MCP server: it binds the
// server's own port on another loopback address as its source (so every socket on that port is
// the user's), sends its call, and closes at once, before the server can ask the kernel who sent
// it, or keeps the connection for the answer. Nothing it asked is done.
#include <fmt/core.h>
#include <unistd.h>

#include <thread>

#include "base/process.hpp"
#include "served_support.hpp"
#include "testing/other_user.hpp"

namespace core_tools_test {

namespace {

using namespace tools_test;

// One tools/call sent from 127.0.0.<n>:<port> to the server at 127.0.0.1:<port>, as `uid` when
// given: closed at once after sending, or kept for the answer, whose status line is printed
// ("closed" when the server closed the connection without one).
std::string call_from_the_servers_port(std::optional<uid_t> uid, uint16_t port, int n, const Json& call, bool close_at_once) {
  static constexpr const char* kClient = R"(
import sys, socket
port, n, body, close_at_once = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.%d' % n, port))
s.connect(('127.0.0.1', port))
head = 'POST /kivo/mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: %d\r\n\r\n' % (port, len(body))
s.sendall(head.encode() + body.encode())
if close_at_once:
    s.close()
    print('closed', end='')
else:
    s.settimeout(20)
    try:
        got = s.recv(65536)
    except ConnectionError:
        got = b''
    print(got.decode().split('\r\n')[0] if got else 'closed', end='')
)";
  const Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", call}};
  base::ProcessOptions o;
  if (uid) o.argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid), "--clear-groups", "--"};
  for (std::string a : {std::string("/usr/bin/python3"), std::string("-I"), std::string("-c"), std::string(kClient), std::to_string(port),
                        std::to_string(n), body.dump(), std::string(close_at_once ? "1" : "0")})
    o.argv.push_back(std::move(a));
  o.cwd = "/";
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(std::move(o), {}, std::chrono::seconds(30));
  if (!out) return "failed: " + out.error().message;
  return out->stdout_text + out->stderr_text;
}

class ServedToAnotherUser : public ServedFixture {};

TEST_F(ServedToAnotherUser, ACallSentAndClosedFromTheServersOwnPortDoesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  ok("kivo_create", R"({"entity_type":"action","data":{"id":"kept","name":"Keep me","phase":0}})");
  const uint16_t port = server_->port();
  const Json create = {{"name", "kivo_create"}, {"arguments", {{"entity_type", "action"}, {"data", {{"id", "planted"}, {"name", "Theirs"}, {"phase", 0}}}}}};
  const Json remove = {{"name", "kivo_delete"}, {"arguments", {{"entity_type", "action"}, {"id", "kept"}}}};
  int n = 2;
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(call_from_the_servers_port(testing_support::kOtherUid, port, n++, create, true), "closed");
    EXPECT_EQ(call_from_the_servers_port(testing_support::kOtherUid, port, n++, remove, true), "closed");
  }
  // Kept open, the same call of another user is closed unanswered; the user's own goes through.
  EXPECT_EQ(call_from_the_servers_port(testing_support::kOtherUid, port, n++, create, false), "closed");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // whatever the server would have done is done
  EXPECT_TRUE(is_error(call("kivo_get", R"({"entity_type":"action","id":"planted"})")));
  EXPECT_FALSE(is_error(call("kivo_get", R"({"entity_type":"action","id":"kept"})")));
  const Json own = {{"name", "kivo_create"}, {"arguments", {{"entity_type", "action"}, {"data", {{"id", "mine"}, {"name", "Mine"}, {"phase", 0}}}}}};
  EXPECT_EQ(call_from_the_servers_port(std::nullopt, port, n++, own, false), "HTTP/1.1 200 OK");
  EXPECT_FALSE(is_error(call("kivo_get", R"({"entity_type":"action","id":"mine"})")));
}

}  // namespace

}  // namespace core_tools_test
