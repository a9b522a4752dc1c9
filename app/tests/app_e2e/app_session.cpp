/*
 * Runs the real application for one test and steers it from outside. A session starts a private X
 * display and keyring, launches the program with its folders under one scratch root, then talks to
 * it over a Unix socket, one line of JSON out and one line back. Lookups go through find, which
 * waitFor polls, and clicks, text waits and the picker are built on those two. Other methods reach
 * the same process by HTTP on loopback or by xdotool on the display. start has to succeed first,
 * and each way of starting again drops the old connection and its buffered bytes before it
 * connects anew.
 */
#include "app_session.hpp"

#include <httplib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.hpp"
#include "testing/free_port.hpp"
#include "testing/processes.hpp"

namespace app_e2e {

namespace {

using Clock = std::chrono::steady_clock;

// An unset PATH is read as an empty one, so the answer is false. Empty entries are passed over and
// do not stand for the current directory.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// One line from `fd` (the text before the newline), or none at the deadline or end of file.
std::optional<std::string> readLine(int fd, std::string& pending, Clock::time_point deadline) {
  // The buffer is searched before the descriptor is touched, so a line that has already arrived is
  // returned even past the deadline. What follows the newline stays in `pending`: "a\nb" gives "a"
  // and keeps "b". One descriptor therefore needs the same `pending` on each call.
  for (;;) {
    if (const size_t end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    // Whole milliseconds, as poll takes them: a remainder under 1 ms is cut to 0 and counts as the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go round again; the deadline check above is what ends
    // the loop.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero is end of file, negative an error. An unfinished line stays in `pending` and is not
    // returned.
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// Outside a running test there is no test info, and "session" takes its place. shot puts this in
// its file names, which keeps the pictures of different tests apart.
std::string testName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("session");
}

// The JSON-RPC answer of an MCP response body, plain or as one server-sent event.
Json rpcAnswer(const std::string& body) {
  // With exceptions off, a body that is not JSON gives a discarded value. It holds no "result", so
  // callTool turns it into an error.
  if (body.rfind("event:", 0) != 0 && body.rfind("id:", 0) != 0) return Json::parse(body, nullptr, false);
  // The first event with data: a priming event (an id, no data) may open the stream.
  std::stringstream lines(body);
  // Lines are cut at the newline only; a carriage return left at the end is white space to the
  // JSON parser. The 5 is the length of "data:".
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("data:", 0) == 0 && line.find_first_not_of(' ', 5) != std::string::npos)
      return Json::parse(line.substr(5), nullptr, false);
  // No event carried data: the null value has no "result" either, and callTool reports the raw
  // body.
  return Json();
}

}  // namespace

// Whether `item` lies wholly within `frame`, with one unit of slack on each side for rounding. For
// a frame at x 100, 200 wide, an item at x 99, 202 wide, still passes (99 >= 99, 301 <= 301),
// while one at x 98 does not. A missing key counts as 0.
bool inside(const Json& item, const Json& frame) {
  const auto at = [](const Json& j, const char* key) { return j.value(key, 0.0); };
  return at(item, "x") >= at(frame, "x") - 1 && at(item, "y") >= at(frame, "y") - 1 &&
         at(item, "x") + at(item, "width") <= at(frame, "x") + at(frame, "width") + 1 &&
         at(item, "y") + at(item, "height") <= at(frame, "y") + at(frame, "height") + 1;
}

// The queries are plain JSON objects, so a caller can add fields to them, such as the "index" that
// waitFor reads.
Json byName(const std::string& objectName) { return {{"name", objectName}}; }
Json byType(const std::string& qmlType) { return {{"type", qmlType}}; }

// root_ has to be built before dataRoot_, which is derived from it.
AppSession::AppSession() : dataRoot_(root_ / "root") {}

namespace {
// Ends an instance the application started of itself: SIGTERM (its Quit), then SIGKILL after 15 s.
void endRelaunched(pid_t& pid) {
  // The check for a positive pid matters: kill with 0 or -1 would signal a whole group of
  // processes instead of one.
  if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
    // 300 rounds of 50 ms make the 15 s. waitpid gives 0 only while the child still runs, so
    // reaping it ends the loop early.
    for (int i = 0; i < 300 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    // Once the child has been reaped its pid is gone, kill fails and the second waitpid, which
    // would block, is not reached.
    if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }
  // Marks that there is nothing left to end, so a further call does nothing.
  pid = -1;
}
}  // namespace

// Ends the processes in the reverse of their dependence: the instances first, then the display
// they are drawn on. Taking the display away earlier would break their connection while they quit.
AppSession::~AppSession() {
  if (driver_ >= 0) ::close(driver_);
  endRelaunched(relaunched_);
  // The application quits on SIGTERM as on its menu's Quit.
  if (app_ && app_->running()) app_->terminate(SIGTERM, 15s);
  // Still running only when launchAgain started a newer instance beside it and it has not quit
  // since.
  if (previous_ && previous_->running()) previous_->terminate(SIGTERM, 15s);
  if (display_ && display_->running()) display_->terminate(SIGTERM, 5s);
}

// Like the other starting methods, returns the reason for a failure, or nothing on success.
std::optional<std::string> AppSession::startDisplay() {
  base::ProcessOptions options;
  // -displayfd: the server picks a free display and writes its number on descriptor 3. -noreset:
  // the server stays as it is when its last client goes, as the application does when it quits to
  // start again; resetting, it refuses the new instance that connects meanwhile.
  options.argv = {"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  options.stderr_mode = base::Stdio::File;
  options.stderr_file = root_ / "xvfb.log";
  // Descriptor 3 is a pipe the child writes and this side reads; as the first extra pipe it is
  // extra_fd(0) below.
  options.extra_pipes = {{.child_fd = 3, .child_reads = false}};
  auto started = base::Process::spawn(options);
  if (!started) return "Xvfb did not start: " + started.error().message;
  display_ = std::move(*started);
  std::string pending;
  // Blocks until the server has settled on a display, since the application needs its name in
  // DISPLAY. An answer of "7" becomes ":7".
  const auto number = readLine(display_->extra_fd(0), pending, Clock::now() + 20s);
  if (!number || number->empty()) return "Xvfb named no display";
  displayName_ = ":" + *number;
  return std::nullopt;
}

// Takes effect only before start(), which copies the environment into launch_; later launches use
// that copy. It also cancels an earlier unsetEnv of the same name, so the last call wins.
void AppSession::setEnv(const std::string& name, const std::string& value) {
  extraEnv_[name] = value;
  std::erase(removedEnv_, name);
}

// The reverse of setEnv, also to be called before start(). It can remove one of the variables
// start() sets by default, not just those a test added.
void AppSession::unsetEnv(const std::string& name) {
  extraEnv_.erase(name);
  removedEnv_.push_back(name);
}

// Brings up the display, the keyring, the folders and then the application, each needed by what
// follows, and returns once the main window is there. The first failure ends it with a message;
// the destructor ends the processes already running.
std::optional<std::string> AppSession::start() {
  // A missing peer fails the test: a skipped end-to-end test would hide that nothing ran.
  for (const char* program : {"Xvfb"})
    if (!onPath(program)) return std::string(program) + " is not installed (scripts/setup.sh installs it)";
  if (auto missing = testing_support::PrivateKeyring::missing_program())
    return *missing + " is not installed (scripts/setup.sh installs it)";
  if (auto failed = startDisplay()) return failed;
  if (auto keyring = keyring_.start(); !keyring) return "the private Secret Service did not start: " + keyring.error().message;

  // The error_code overloads do not throw, and a folder that exists already is no error.
  std::error_code ec;
  for (const char* dir : {"root", "home", "config", "cache", "data"}) std::filesystem::create_directories(root_ / dir, ec);
  std::filesystem::create_directories(root_ / "runtime", ec);
  // A runtime directory is expected to be open to its owner alone; owner_all replaces the mode
  // with 0700.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all, ec);
  // Handed to the application as KIVO_PORT and used again by callTool and cli, so both sides agree
  // on it.
  mcpPort_ = testing_support::free_port();
  // A 16 x 16 blue picture, for the avatar a form asks for.
  static constexpr char kPicture[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06"
      "\x00\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x19\x49\x44\x41\x54\x78\xda\x63\x30\x4e\x3b\xf3\x9f\x12\xcc\x30\x6a"
      "\xc0\xa8\x01\xa3\x06\x0c\x17\x03\x00\x07\xd6\x64\x1f\x47\x17\xd8\x12\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
      "\x60\x82";
  std::filesystem::create_directories(workingFolder(), ec);
  // The picture contains zero bytes, so its length comes from sizeof, less the zero that ends the
  // literal. A second copy goes to the working folder under another name.
  std::ofstream(home() / "avatar.png", std::ios::binary).write(kPicture, sizeof kPicture - 1);
  std::ofstream(workingFolder() / "elsewhere.png", std::ios::binary).write(kPicture, sizeof kPicture - 1);
  // The application gets this path in its environment and connectDriver reads it from socket_; the
  // two must stay equal.
  const std::filesystem::path socket = root_ / "runtime" / "automation.sock";
  socket_ = socket;
  logFile_ = root_ / "app.log";

  base::ProcessOptions options;
  options.argv = {KIVO_APP_EXECUTABLE};
  options.cwd = workingFolder();
  // HOME and the XDG variables all point below root_, which keeps the test apart from the settings
  // and data of whoever runs it.
  options.env_set = {
      {"DISPLAY", displayName_},
      {"QT_QPA_PLATFORM", "xcb"},
      {"KIVO_AUTOMATION_SOCKET", socket.string()},
      {"KIVO_DATA_ROOT", dataRoot_.string()},
      {"HOME", (root_ / "home").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"KIVO_PORT", std::to_string(mcpPort_)},
      {"KIVO_PARTY_MCP_PORT", std::to_string(testing_support::free_port())},
      // Nothing leaves the machine: the registry and the public MCP registry are refused, model
      // calls go to the fake, move callbacks may reach the loopback host.
      {"KIVO_SYNC_BASE_URL", "http://127.0.0.1:9"},
      {"KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/"},
      {"ANTHROPIC_BASE_URL", model_.base_url()},
      {"OPENAI_BASE_URL", model_.base_url() + "/v1"},
      {"KIVO_MOVE_CALLBACK_PRIVATE_ADDRESSES", "allow"},
  };
  // The order counts: a test's own values replace the defaults, then the removed names are
  // dropped. setEnv and unsetEnv see to it that no name is in both lists.
  for (const auto& [name, value] : extraEnv_) options.env_set[name] = value;
  for (const std::string& name : removedEnv_) options.env_set.erase(name);
  options.env_unset = removedEnv_;
  options.stdout_mode = base::Stdio::File;
  options.stdout_file = root_ / "app.log";
  // Both streams end up in one file, so log() also shows what was written to standard error.
  options.stderr_to_stdout = true;
  // Kept for restart and launchAgain, which start the program with the same folders, ports and
  // variables.
  launch_ = options;
  auto launched = base::Process::spawn(options);
  if (!launched) return "kivo did not start: " + launched.error().message;
  // Has to be set before connectDriver, which asks app_ whether the process is still alive.
  app_ = std::move(*launched);
  if (!connectDriver(120s)) return "the application's automation socket did not answer; its log:\n" + log();
  // The main window is up once its console shows.
  if (!waitFor(byName("movesDial"), {}, 60s)) return "the main window did not show; its log:\n" + log();
  return std::nullopt;
}

// Tries every 100 ms, because the socket accepts connections only some time after the launch. An
// application that has ended stops the wait at once instead of using up the timeout.
bool AppSession::connectDriver(std::chrono::milliseconds timeout) {
  const std::string path = socket_.string();
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!app_->running()) return false;
    // A new socket for each try, as the state of one whose connect failed is unspecified.
    // SOCK_CLOEXEC keeps it out of programs started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; leaving the last byte of the zeroed array alone keeps the path
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      driver_ = fd;
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The click on the section must wait until the header has come into view: a header at y -40 is
// still outside, one at 0 has arrived, and an item without y counts as outside. The section is
// found by the text it shows.
bool AppSession::openAtticSection(const std::string& section) {
  if (!click(byName("atticTab"))) return false;
  if (!waitFor(byName("atticHeader"), [](const Json& items) { return !items.empty() && items[0].value("y", -1.0) >= 0.0; })) return false;
  return click({{"type", "QQuickText"}, {"text", section}});
}

// Nothing when no application was started. After launchAgain this asks about the newer instance;
// waitForPreviousExit asks about the older.
std::optional<base::ExitStatus> AppSession::waitForExit(std::chrono::milliseconds timeout) {
  if (!app_) return std::nullopt;
  return app_->wait_for(timeout);
}

namespace {
// Runs xdotool on the session's display with `arguments`; whether it ran and succeeded.
bool xdotool(const std::string& display, std::vector<std::string> arguments) {
  base::ProcessOptions options;
  options.argv = {"xdotool"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.env_set = {{"DISPLAY", display}};
  options.stdout_mode = base::Stdio::Null;
  options.stderr_mode = base::Stdio::Null;
  auto run = base::Process::spawn(options);
  if (!run) return false;
  // The limit is needed because `search --sync` waits for a matching window for as long as none
  // exists. Running past it counts as failure.
  const auto done = run->wait_for(20s);
  return done && done->success();
}
}  // namespace

// Sends the keys through the X server instead of the automation socket, so the application
// receives them as it would from a keyboard. `keys` is in xdotool's notation, such as ctrl+q. The
// result is that of the press; the release afterwards does not change it.
bool AppSession::pressOnDisplay(const std::string& keys) {
  // The main window takes the focus first: without a window manager nothing else gives it.
  const bool pressed =
      xdotool(displayName_, {"search", "--sync", "--onlyvisible", "--name", "^Kivo$", "windowfocus", "--sync", "key", "--clearmodifiers", keys});
  // The keys are let go at the display as well: when the window they went to went away on them
  // (the quit key), xdotool does not let them go, and the display, which lives on, would
  // hold them down for the next instance's window, repeating them.
  (void)xdotool(displayName_, {"keyup", keys});
  return pressed;
}

// The coordinates are relative to the window, %1 being the first one the search found, and
// fractions are cut off: 10.9 becomes 10. It only moves the pointer; clickOnDisplay then presses
// there.
bool AppSession::pointerOnDisplay(double x, double y) {
  return xdotool(displayName_, {"search", "--sync", "--onlyvisible", "--name", "^Kivo$", "mousemove", "--sync", "--window", "%1",
                                std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))});
}

// Button 1 is the left one. The click lands wherever the pointer is, so pointerOnDisplay goes
// first.
bool AppSession::clickOnDisplay() { return xdotool(displayName_, {"click", "1"}); }

// With --sync the call returns after the window has taken its new size, so a test can measure the
// layout next.
bool AppSession::resizeOnDisplay(int width, int height) {
  return xdotool(displayName_, {"search", "--sync", "--onlyvisible", "--name", "^Kivo$", "windowsize", "--sync", "%1", std::to_string(width),
                                std::to_string(height)});
}

// Reads the log of the latest launch, since launchAgain moves logFile_ on. An unreadable file
// gives an empty text, which lets the error messages append it without a check.
std::string AppSession::log() const {
  auto text = base::read_file(logFile_);
  return text ? *text : std::string();
}

// Sends one request and waits up to 30 s for its answer. Answers carry no number here and are
// matched by order alone, so requests must not overlap. A broken connection is reported in the
// shape of a refusal, {"ok": false, "error": ...}, and callers need only look at "ok".
Json AppSession::request(const Json& request) {
  if (driver_ < 0) return {{"ok", false}, {"error", "not connected"}};
  // dump() without indentation escapes newlines inside strings, so the only raw one is the end of
  // the request.
  const std::string line = request.dump() + "\n";
  for (size_t sent = 0; sent < line.size();) {
    // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the test program.
    const ssize_t n = ::send(driver_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {{"ok", false}, {"error", "the application closed its socket"}};
    sent += static_cast<size_t>(n);
  }
  const auto answer = readLine(driver_, pending_, Clock::now() + 30s);
  if (!answer) return {{"ok", false}, {"error", "no answer from the application"}};
  return Json::parse(*answer, nullptr, false);
}

// A refused request and a query without matches both give an empty array, so callers cannot tell
// them apart.
Json AppSession::find(const Json& query) {
  Json r = query;
  r["op"] = "find";
  const Json answer = request(r);
  return answer.value("ok", false) ? answer["items"] : Json::array();
}

// Polls find until `accept` likes the list, or, without one, until the list is not empty. `accept`
// also sees empty lists, so it can wait for something to disappear.
std::optional<Json> AppSession::waitFor(const Json& query, const std::function<bool(const Json&)>& accept,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Json items;
  for (;;) {
    items = find(query);
    if (accept ? accept(items) : !items.empty()) {
      // The item at the query's "index", by default the first. When the accepted list is too
      // short, as after waiting for a disappearance, the result is an empty object, which still
      // counts as success.
      const size_t index = query.value("index", 0);
      return index < items.size() ? items[index] : Json(Json::object());
    }
    // Checked after the look, so even a zero timeout looks once.
    if (Clock::now() >= deadline || (app_ && !app_->running())) break;
    std::this_thread::sleep_for(100ms);
  }
  // Marks the test as failed but does not stop it; callers still have to check the result.
  ADD_FAILURE() << "waited " << timeout.count() << " ms for " << query.dump() << "; last seen: " << items.dump();
  return std::nullopt;
}

// Waits for the item first, so a click made while the window is still building up is not refused.
// The application then resolves the same query again. Either failure is recorded in the running
// test.
bool AppSession::click(const Json& query) {
  if (!waitFor(query)) return false;
  Json r = query;
  r["op"] = "click";
  const Json answer = request(r);
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  return answer.value("ok", false);
}

// The delegates are numbered from 0 and read until one does not answer with a string: if 0 and 1
// answer and 2 does not, the list has two names. A name's position is thus its delegate's number,
// which chooseInDialog relies on.
std::vector<std::string> AppSession::dialogEntries(bool folders) {
  const std::string prefix = folders ? "folderDialogDelegate" : "fileDialogDelegate";
  std::vector<std::string> names;
  for (size_t i = 0;; ++i) {
    const Json answer = request({{"op", "get"}, {"name", prefix + std::to_string(i)}, {"property", "fileName"}});
    if (!answer.value("ok", false) || !answer["value"].is_string()) break;
    names.push_back(answer["value"].get<std::string>());
  }
  return names;
}

// Reads the list again every 100 ms for up to 20 s, because a dialog may fill it after opening.
// The last list read is kept for the failure message.
bool AppSession::chooseInDialog(const std::string& fileName, bool folders) {
  const std::string prefix = folders ? "folderDialogDelegate" : "fileDialogDelegate";
  std::vector<std::string> seen;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    seen = dialogEntries(folders);
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == fileName) return click(byName(prefix + std::to_string(i)));
    std::this_thread::sleep_for(100ms);
  }
  std::string listed;
  for (const std::string& name : seen) listed += " " + name;
  ADD_FAILURE() << "the dialog shows no " << fileName << "; it lists:" << listed;
  return false;
}

// Neither waits nor records a failure, unlike click: the caller must know that the spot is ready
// and check the result.
bool AppSession::clickAt(double x, double y, int window) {
  return request({{"op", "click"}, {"window", window}, {"x", x}, {"y", y}}).value("ok", false);
}

// Clicks the middle of an item as find returned it: x 40 and width 100 give 90. The position is
// the one from that lookup, so an item that has moved since is missed.
bool AppSession::clickOn(const Json& item) {
  return clickAt(item.value("x", 0.0) + item.value("width", 0.0) / 2, item.value("y", 0.0) + item.value("height", 0.0) / 2,
                 item.value("window", 0));
}

// waitFor hands back the item at the query's index, not the one whose text matched, so the list is
// fetched once more to pick it. If the text changed in between, the result is nothing, though no
// failure is recorded.
std::optional<Json> AppSession::waitForText(const Json& query, const std::string& text, std::chrono::milliseconds timeout) {
  const auto withText = [&](const Json& items) {
    for (const Json& item : items)
      if (item.value("text", Json()) == text) return true;
    return false;
  };
  if (!waitFor(query, withText, timeout)) return std::nullopt;
  for (const Json& item : find(query))
    if (item.value("text", Json()) == text) return item;
  return std::nullopt;
}

// The click comes first to give the field the focus, as typing names no target. The first step
// that fails stops the rest.
bool AppSession::sendFromConsole(const std::string& text) {
  return click(byName("inputField")) && type(text) && key("Return");
}

// Clicks the role's add tile, then the agent's row in the picker, and waits until the name appears
// in the column. An agent already seated gives true without a click.
bool AppSession::seatFromPicker(const std::string& agentId, const std::string& agentName) {
  // The first item of the query within the participants' column.
  const auto inColumn = [&](const Json& query) -> std::optional<Json> {
    // Looked up anew on each call, since the layout moves while the drawer slides. Matches outside
    // the column are dropped, because the same text can also appear elsewhere.
    const Json columns = find(byName("gallery_participant"));
    if (columns.empty()) return std::nullopt;
    for (const Json& item : find(query))
      if (inside(item, columns[0])) return item;
    return std::nullopt;
  };
  const auto seated = [&] { return inColumn({{"name", "name"}, {"text", agentName}}).has_value(); };
  // The role's add tile ("Add agent" while the role is empty, "Add" once it has a seat), once the
  // drawer has come to rest: two looks in a row find it at the same place (a click on a sliding
  // drawer misses).
  const auto restingTile = [&]() -> std::optional<Json> {
    // Starts empty, so a tile needs at least two looks, 100 ms apart, before it is returned. A
    // look that finds no tile starts the comparison over.
    std::optional<Json> before;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      auto tile = inColumn({{"name", "label"}, {"text", "Add agent"}});
      if (!tile) tile = inColumn({{"name", "label"}, {"text", "Add"}});
      if (tile && before && (*tile)["x"] == (*before)["x"] && (*tile)["y"] == (*before)["y"]) return tile;
      before = tile;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  };
  const Json row = byName("agentRow_" + agentId);
  const auto within = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
    // Asks once more after the time is up, so a change during the last sleep still counts.
    return done();
  };
  // The picker may still be opening when the row is first clicked, or a closing one may take the
  // tile's click: a click that took no effect is made again.
  for (int attempt = 0; attempt < 4 && !seated(); ++attempt) {
    // A row that is there means the picker is open already, and the tile is left alone.
    if (find(row).empty()) {
      const auto tile = restingTile();
      if (!tile) {
        ADD_FAILURE() << "the party shows no add tile in its participants' column";
        return false;
      }
      clickOn(*tile);
      if (!within(5s, [&] { return !find(row).empty(); })) continue;
    }
    // A row below the list's visible part is scrolled into it, as a person does with the wheel.
    for (int turn = 0; turn < 20; ++turn) {
      // At most 20 turns, ended as soon as the row lies wholly inside the list or either is gone.
      // Both are measured again after the pause, once the list has had time to move.
      const Json list = find(byName("agentList"));
      const Json shown = find(row);
      if (list.empty() || shown.empty() || inside(shown[0], list[0])) break;
      request({{"op", "wheel"}, {"name", "agentList"}, {"dy", -120}});
      std::this_thread::sleep_for(100ms);
    }
    // Sent by request and not by click(), which would fail the test when the row is missing. Here
    // a click without effect only leads to the next attempt.
    Json press = row;
    press["op"] = "click";
    request(press);
    within(5s, seated);
  }
  return seated();
}

// Waits for both ends before sending them in one request, so the drag does not begin without a
// target.
bool AppSession::drag(const Json& from, const Json& to) {
  if (!waitFor(from) || !waitFor(to)) return false;
  const Json answer = request({{"op", "drag"}, {"from", from}, {"to", to}});
  if (!answer.value("ok", false)) ADD_FAILURE() << "drag refused: " << answer.dump();
  return answer.value("ok", false);
}

bool AppSession::type(const std::string& text) { return request({{"op", "type"}, {"text", text}}).value("ok", false); }

bool AppSession::key(const std::string& key) { return request({{"op", "key"}, {"key", key}}).value("ok", false); }

// The path goes to the application in the request. Test "Suite.Case" with step "open" gives
// Suite.Case_open.png; repeating a step name within a test names the same file again.
std::optional<std::filesystem::path> AppSession::shot(const std::string& step, int window) {
  std::error_code ec;
  std::filesystem::create_directories(KIVO_E2E_SHOTS_DIR, ec);
  const std::filesystem::path path = std::filesystem::path(KIVO_E2E_SHOTS_DIR) / (testName() + "_" + step + ".png");
  const Json answer = request({{"op", "grab"}, {"window", window}, {"path", path.string()}});
  EXPECT_TRUE(answer.value("ok", false)) << step << ": " << answer.dump();
  if (!answer.value("ok", false)) return std::nullopt;
  return path;
}

// Calls a tool over MCP. The first call initializes a session, and later ones reuse its id;
// without an id in the answer, the next call initializes again.
Json AppSession::callTool(const std::string& tool, const Json& arguments) {
  httplib::Client client("127.0.0.1", mcpPort_);
  client.set_read_timeout(60, 0);
  // Both types are offered because the server may answer either way; rpcAnswer reads both.
  const httplib::Headers accept{{"Accept", "application/json, text/event-stream"}};
  if (mcpSession_.empty()) {
    const Json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()},
                                   {"clientInfo", {{"name", "kivo-e2e"}, {"version", "1"}}}}}};
    auto r = client.Post("/kivo/mcp", accept, init.dump(), "application/json");
    if (!r) return {{"isError", true}, {"error", "no answer to initialize"}};
    mcpSession_ = r->get_header_value("Mcp-Session-Id");
  }
  httplib::Headers headers = accept;
  headers.emplace("Mcp-Session-Id", mcpSession_);
  const Json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", arguments}}}};
  auto r = client.Post("/kivo/mcp", headers, call.dump(), "application/json");
  if (!r) return {{"isError", true}, {"error", "no answer to " + tool}};
  const Json answer = rpcAnswer(r->body);
  // A failure the tool reports itself arrives inside "result" and is passed on unchanged. Only an
  // answer without one becomes an error here.
  return answer.contains("result") ? answer["result"] : Json{{"isError", true}, {"error", r->body}};
}

// Returns the HTTP status and the parsed body; status 0 means there was no token file or no
// answer. Any method other than "POST" is sent as GET, and `body` is then ignored.
std::pair<int, Json> AppSession::cli(const std::string& method, const std::string& path, const Json& body) {
  // Read on each call, so a token the application has rewritten is picked up.
  const auto token = base::read_file(dataRoot_ / "cli-token");
  if (!token) return {0, Json()};
  httplib::Client client("127.0.0.1", mcpPort_);
  client.set_read_timeout(60, 0);
  const httplib::Headers headers{{"Authorization", "Bearer " + *token}};
  const auto answer = method == "POST" ? client.Post("/cli" + path, headers, body.dump(), "application/json")
                                       : client.Get("/cli" + path, headers);
  if (!answer) return {0, Json()};
  return {answer->status, Json::parse(answer->body, nullptr, false)};
}

namespace {

// Connects to the automation socket at `path` while `alive` holds, within `timeout`.
int connectSocket(const std::string& path, const std::function<bool()>& alive, std::chrono::milliseconds timeout) {
  // Does what connectDriver does for a process known only by its pid, hence the `alive` callback.
  // The caller owns the returned descriptor; -1 means the time ran out or the process ended.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && alive()) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}


}  // namespace

// Ends the running instance and starts it again on the same data. `whileStopped` runs between the
// two, where a test can change files without the application using them.
std::optional<std::string> AppSession::restart(bool mainWindow, const std::function<void()>& whileStopped) {
  if (driver_ >= 0) ::close(driver_);
  driver_ = -1;
  // Bytes left from the old instance would otherwise be taken for the first answer of the new one.
  pending_.clear();
  endRelaunched(relaunched_);
  if (app_ && app_->running()) app_->terminate(SIGTERM, 15s);
  if (whileStopped) whileStopped();
  return launchAsBefore(mainWindow);
}

// Needs launch_ as start() filled it, and a driver connection already closed by the caller. With
// `mainWindow` false it returns as soon as the socket answers, for launches that do not lead to
// the main window.
std::optional<std::string> AppSession::launchAsBefore(bool mainWindow) {
  auto launched = base::Process::spawn(launch_);
  if (!launched) return "kivo did not start again: " + launched.error().message;
  app_ = std::move(*launched);
  if (!connectDriver(120s)) return "the application's automation socket did not answer; its log:\n" + log();
  if (mainWindow && !waitFor(byName("movesDial"), {}, 60s)) return "the main window did not show; its log:\n" + log();
  return std::nullopt;
}

// Starts another instance while the present one may still be running, on the same data root and
// port. Each gets its own socket and log: launches_ at 2 gives automation-2.sock and app-2.log.
// These stay in launch_, so a later restart uses them too.
std::optional<std::string> AppSession::launchAgain(bool mainWindow) {
  if (driver_ >= 0) ::close(driver_);
  driver_ = -1;
  pending_.clear();
  ++launches_;
  socket_ = root_ / "runtime" / ("automation-" + std::to_string(launches_) + ".sock");
  logFile_ = root_ / ("app-" + std::to_string(launches_) + ".log");
  launch_.env_set["KIVO_AUTOMATION_SOCKET"] = socket_.string();
  launch_.stdout_file = logFile_;
  // Only one earlier instance is kept, so a still older one is ended before its place is taken.
  if (previous_ && previous_->running()) previous_->terminate(SIGTERM, 15s);
  // Moved away before the launch, which assigns the new process to app_.
  previous_ = std::move(app_);
  return launchAsBefore(mainWindow);
}

// Nothing unless launchAgain has set an earlier instance aside.
std::optional<base::ExitStatus> AppSession::waitForPreviousExit(std::chrono::milliseconds timeout) {
  if (!previous_) return std::nullopt;
  return previous_->wait_for(timeout);
}

// Follows an application that quits and starts its successor by itself. It waits for the old
// process to end, looks for the new one by executable and old pid, then connects to it.
std::optional<std::string> AppSession::followRelaunch(bool mainWindow) {
  if (driver_ >= 0) ::close(driver_);
  driver_ = -1;
  pending_.clear();
  const auto deadline = Clock::now() + 30s;
  while (app_ && app_->running() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  if (app_ && app_->running()) return "the application did not quit to relaunch; its log:\n" + log();
  pid_t found = -1;
  // The limit counts from the beginning, 60 s in all: if quitting took 10 s, 50 s remain for the
  // search.
  while (found < 0 && Clock::now() < deadline + 30s) {
    found = testing_support::child_running(KIVO_APP_EXECUTABLE, app_ ? app_->pid() : -1);
    if (found < 0) std::this_thread::sleep_for(100ms);
  }
  if (found < 0) return "no relaunched instance; its log:\n" + log();
  // Stored before connecting, so the destructor ends this instance even when the steps below fail.
  relaunched_ = found;
  const std::string path = socket_.string();
  // The path is unchanged, so the new instance has to listen where the old one did. Signal 0 sends
  // nothing and only tests whether the process exists.
  driver_ = connectSocket(path, [found] { return ::kill(found, 0) == 0; }, 120s);
  if (driver_ < 0) return "the relaunched instance's automation socket did not answer; its log:\n" + log();
  if (mainWindow && !waitFor(byName("movesDial"), {}, 60s)) return "the relaunched main window did not show; its log:\n" + log();
  return std::nullopt;
}

}  // namespace app_e2e
