#pragma once
// The application's side of the app command bridge: the core's local command API hands a command
// name and a JSON payload to glueBridgeCallback, which carries the command out on the thread it
// calls for and answers with one JSON object ({"error": <message>} for a failure).
//
// The bodies of the commands belong to the parts of the application that carry them out; they
// install them with setBridgeCommand. The table of names and threads is fixed here.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kivo::GlueService {

// The error of a bridge command; its message is a fixed prefix and the text.
struct GlueBridgeError {
  enum class Case { invalidPayload, missingParameter, invalidParameter, unknownCommand, unsupportedSetting, other };
  Case kind = Case::other;
  QString text;

  static GlueBridgeError invalidPayload(QString t) { return {Case::invalidPayload, std::move(t)}; }
  static GlueBridgeError missingParameter(QString t) { return {Case::missingParameter, std::move(t)}; }
  static GlueBridgeError invalidParameter(QString t) { return {Case::invalidParameter, std::move(t)}; }
  static GlueBridgeError unknownCommand(QString t) { return {Case::unknownCommand, std::move(t)}; }
  static GlueBridgeError unsupportedSetting(QString t) { return {Case::unsupportedSetting, std::move(t)}; }
  // Any other error: the message is the text itself (a JSON reader's description, ...).
  static GlueBridgeError other(QString t) { return {Case::other, std::move(t)}; }

  // "Invalid payload: ", "Missing required parameter: ", "Invalid parameter: ", "Unknown command: ",
  // "Unsupported settings key: " followed by the text.
  QString message() const;
};

template <class T>
using BridgeResult = std::expected<T, GlueBridgeError>;
using BridgeCommand = std::function<BridgeResult<QJsonObject>(const QJsonObject& payload)>;

// Where a command runs.
enum class BridgeThread {
  Main,     // on the GUI thread (the caller waits)
  OffMain,  // never on the GUI thread: the provider test and the local engine's commands
  Own,      // on the calling thread: the command makes its own hops (the screenshot)
};
// The thread of a command by its name; names not in the table run on the GUI thread too.
BridgeThread bridgeThreadFor(const QString& command);
// Whether the name is one of the table's commands.
bool isBridgeCommand(const QString& command);

// Installs (or with an empty function removes) the body of a command of the table; false for a
// name not in the table.
bool setBridgeCommand(const QString& command, BridgeCommand body);

// How long a hop to or from the GUI thread waits for the command to start: 30 s unless set (below
// the core's own wait of 60 s, so the core always gets the time-out reply).
std::chrono::milliseconds bridgeHopTimeout();
void setBridgeHopTimeout(std::chrono::milliseconds timeout);

// Stores glueBridgeCallback as the core's bridge callback; prints "[GlueService] App bridge callback
// registered".
void registerAppBridge();

// The C callback: one reply allocated with malloc per call (the core frees it), never NULL; no
// exception leaves it; nothing of the payload is printed.
char* glueBridgeCallback(const char* commandPtr, const char* payloadPtr) noexcept;

// The payload as an object: {} for no bytes; "Invalid payload: Payload is not valid UTF-8";
// the JSON reader's description for text that is not JSON; "Invalid payload: Payload must be a
// JSON object" for any other top-level value.
BridgeResult<QJsonObject> parseBridgePayload(std::string_view text);
// Runs the named command's body ("Unknown command: <name>" for a name not in the table or one
// whose body nobody installed).
BridgeResult<QJsonObject> dispatchBridgeCommand(const QString& command, const QJsonObject& payload);
// The result as a compact JSON text allocated with malloc; a result that cannot be written gives
// {"error":"Failed to serialize bridge response"}.
char* bridgeJSONStringPointer(const QJsonObject& result);

// A required text member: "Missing required parameter: <key>", "Invalid parameter: '<key>' must be
// a string". The text is not trimmed.
BridgeResult<QString> requireString(const QJsonObject& payload, const QString& key);
// A Boolean meaning: true/false; the numbers 0 and 1; the texts true/1/yes/on and false/0/no/off
// (trimmed, any letter case). Otherwise "Invalid parameter: '<key>' must be a boolean".
BridgeResult<bool> requireBool(const QJsonValue& value, const QString& key);

// Runs job on the GUI thread (directly when already there) and waits; false when the job did not
// start within bridgeHopTimeout(): then it never runs. A job that started is waited for.
bool runOnGuiThreadWithin(std::function<void()> job);
// Runs job off the GUI thread (directly when already off it) and waits, with the same rule.
bool runOffGuiThreadWithin(std::function<void()> job);

namespace detail {
// Runs body through `hop` and hands back its result, or "Invalid payload: <failure>" when it never
// ran (or ended by an exception).
template <class T>
BridgeResult<T> runBridgeHop(bool (*hop)(std::function<void()>), const char* failure, std::function<BridgeResult<T>()> body) {
  auto slot = std::make_shared<std::optional<BridgeResult<T>>>();
  const bool ran = hop([body = std::move(body), slot] { slot->emplace(body()); });
  if (!ran || !slot->has_value()) return std::unexpected(GlueBridgeError::invalidPayload(QString::fromUtf8(failure)));
  return std::move(**slot);
}
}  // namespace detail

// The command's body on the GUI thread: its result or error, or "Invalid payload: Failed to run
// command on main thread" when the hop timed out (the body then never runs).
template <class T>
BridgeResult<T> runBridgeOnMainThread(std::function<BridgeResult<T>()> body) {
  return detail::runBridgeHop<T>(&runOnGuiThreadWithin, "Failed to run command on main thread", std::move(body));
}

// The same off the GUI thread ("... Failed to run command off main thread").
template <class T>
BridgeResult<T> runBridgeOffMainThreadIfNeeded(std::function<BridgeResult<T>()> body) {
  return detail::runBridgeHop<T>(&runOffGuiThreadWithin, "Failed to run command off main thread", std::move(body));
}

}  // namespace kivo::GlueService
