#pragma once
// The application as a person gets it, for end-to-end tests: the `kivo` executable of this build on
// a virtual X display (Xvfb), with a fresh data root, its real core, a private Secret Service, the
// loopback fake model API and a loopback HTTP host for move callbacks. The test drives it through
// its own windows over the application's automation socket (App/AppAutomation.h: find items by
// object name or QML type, click, type, press keys, save pictures) and talks to its core as an
// agent does, over MCP.
//
// Adding a step: make an AppSession in a test (or use the fixture AppE2E), then `waitFor` the item
// the step starts from, act on it (`click`, `type`, `key`), `waitFor` what must follow and `shot`
// the result. Every wait has a limit and fails the test with what it last saw.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "testing/fake_backend.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/private_keyring.hpp"
#include "testing/temp_dir.hpp"

namespace app_e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// An item query: {"name": objectName} and/or {"type": QML type}, optionally "index" and "all".
Json byName(const std::string& objectName);
Json byType(const std::string& qmlType);
// Whether an item lies within another's frame (a point of slack for rounding).
bool inside(const Json& item, const Json& frame);

class AppSession {
 public:
  AppSession();
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // Before `start`: a variable of the application's environment, and so of the programs it starts
  // (a value of its own, or the session's value replaced), or one taken out of it.
  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);

  // Starts the peers and the application and waits for its main window; the reason when one of
  // them cannot start (a missing program is named).
  std::optional<std::string> start();

  // One request on the automation socket; its answer ({"ok":false,...} on a transport failure).
  Json request(const Json& request);
  // The items matching a query, in the order the windows hold them.
  Json find(const Json& query);
  // Polls `find` until `accept` takes the items (by default: at least one) or `timeout` passes; the
  // first accepted item, or none (and a test failure saying what was last seen).
  std::optional<Json> waitFor(const Json& query, const std::function<bool(const Json& items)>& accept = {},
                              std::chrono::milliseconds timeout = 20s);
  // Waits for the item, then clicks its centre (or the point of the window given).
  bool click(const Json& query);
  bool clickAt(double x, double y, int window = 0);
  // Clicks the centre of an item `find` or `waitFor` gave.
  bool clickOn(const Json& item);
  // Waits for an item of the query whose "text" is `text`.
  std::optional<Json> waitForText(const Json& query, const std::string& text, std::chrono::milliseconds timeout = 20s);
  // Opens the Attic (once it has slid in) at its section titled `section`; whether it could.
  bool openAtticSection(const std::string& section);
  // Sends a message from the universal input (the console), as a person types it: it goes to the
  // party, which opens for it.
  bool sendFromConsole(const std::string& text);
  // Seats the agent in the open party's participant role from the role's picker, by clicks alone:
  // the role's add tile, then the agent's row. Whether a seat with the agent's name shows in the
  // participants' column.
  bool seatFromPicker(const std::string& agentId, const std::string& agentName);
  // Presses on the first item's centre, moves to the second's and releases there.
  bool drag(const Json& from, const Json& to);
  bool type(const std::string& text);
  bool key(const std::string& key);
  // A picture of the window named `step` in the build's screenshot folder: <test>_<step>.png. The
  // path, or none when it could not be saved.
  std::optional<std::filesystem::path> shot(const std::string& step, int window = 0);

  // One MCP tool call on the application's server, as an agent makes it: its result object.
  Json callTool(const std::string& tool, const Json& arguments);
  // One request to the local command API, as the command-line client makes it (with the token the
  // core leaves in the data root): the answer's status and body.
  std::pair<int, Json> cli(const std::string& method, const std::string& path, const Json& body = nullptr);

  // Waits for the application to end by itself (its Quit); its exit status, or none at the limit.
  std::optional<base::ExitStatus> waitForExit(std::chrono::milliseconds timeout);
  // Key presses on the display as the keyboard makes them (XTEST, through xdotool) to the focused
  // main window, e.g. "ctrl+q"; whether xdotool ran. These reach the window system's shortcuts,
  // which `key` (an event sent to the scene) does not.
  bool pressOnDisplay(const std::string& keys);
  // The display's own pointer (XTEST, through xdotool), as a person's mouse moves it: to the point of
  // the main window, or a click of its left button where it is, without moving it.
  bool pointerOnDisplay(double x, double y);
  bool clickOnDisplay();
  // The main window resized on the display, as a person drags its corner (there is no window
  // manager: the window takes the size it is given, within its minimum).
  bool resizeOnDisplay(int width, int height);
  pid_t pid() const { return app_ ? app_->pid() : -1; }

  const std::filesystem::path& dataRoot() const { return dataRoot_; }
  // The user's home folder, where the application's file dialogs open: it holds one picture,
  // "avatar.png".
  std::filesystem::path home() const { return root_ / "home"; }
  // The application's working folder, where no dialog may open: it holds "elsewhere.png".
  std::filesystem::path workingFolder() const { return root_ / "pictures"; }
  // Waits for the entry named `fileName` in the open file dialog (or, with `folders`, folder
  // dialog) and clicks it.
  bool chooseInDialog(const std::string& fileName, bool folders = false);
  // The names of the entries the open file (or folder) dialog lists.
  std::vector<std::string> dialogEntries(bool folders = false);
  testing_support::FakeBackend& callbackHost() { return callbacks_; }
  testing_support::FakeModelApi& modelApi() { return model_; }
  // What the application printed so far.
  std::string log() const;

  // Stops the application (as its Quit does) and starts it again on the same data root and
  // environment; with `mainWindow`, waits for its main window, else only for its automation socket
  // (a start the core refuses shows only an alert). The reason when it does not come up.
  // `whileStopped` runs between the stop and the start.
  std::optional<std::string> restart(bool mainWindow = true, const std::function<void()>& whileStopped = {});
  // Starts the application again on the same data root and environment, as a person does right
  // after quitting it: the instance before is not waited for (it may still be ending); the new
  // one has an automation socket and a log of its own. With `mainWindow`, waits for its main
  // window. The reason when it does not come up.
  std::optional<std::string> launchAgain(bool mainWindow = true);
  // Waits for the instance launchAgain left to end; its exit status, or none at the limit.
  std::optional<base::ExitStatus> waitForPreviousExit(std::chrono::milliseconds timeout);
  // After the application relaunched itself (it starts a new instance and quits): waits for the
  // old one to end and connects to the new one, which this test process must be the subreaper of
  // (PR_SET_CHILD_SUBREAPER) so that it is ended with the session.
  std::optional<std::string> followRelaunch(bool mainWindow = true);

 private:
  std::optional<std::string> startDisplay();
  // Starts the application as it was last started, and waits for its automation socket (and, with
  // `mainWindow`, its main window).
  std::optional<std::string> launchAsBefore(bool mainWindow);
  bool connectDriver(std::chrono::milliseconds timeout);

  testing_support::TempDir root_;
  std::filesystem::path dataRoot_;
  testing_support::PrivateKeyring keyring_;
  testing_support::FakeModelApi model_;
  testing_support::FakeBackend callbacks_;
  std::optional<base::Process> display_;
  std::string displayName_;
  std::optional<base::Process> app_;
  std::optional<base::Process> previous_;  // the instance launchAgain did not wait for
  int launches_ = 1;
  std::filesystem::path socket_;   // the automation socket of the instance driven
  std::filesystem::path logFile_;  // what it prints
  uint16_t mcpPort_ = 0;
  int driver_ = -1;
  std::string pending_;  // bytes read past the last answer
  std::string mcpSession_;
  std::map<std::string, std::string> extraEnv_;
  std::vector<std::string> removedEnv_;
  base::ProcessOptions launch_;  // how the application was last started
  pid_t relaunched_ = -1;        // an instance the application started of itself
};

}  // namespace app_e2e
