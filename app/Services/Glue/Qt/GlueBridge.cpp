/*
 * Answers the core's command calls: glueBridgeCallback parses the payload, picks a thread from the
 * fixed command table, runs the installed body there and turns its result or error into malloc'd
 * JSON. Bodies sit in a mutex-guarded map filled through setBridgeCommand, and a command without
 * one is answered as unknown. Hops between threads share a small state machine, so a caller that
 * times out can leave while its job is still queued, and that job then does nothing.
 */
#include "Services/Glue/Qt/GlueBridge.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QThread>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "Services/Glue/Core/GlueService.h"
#include "glue.h"

namespace kivo::GlueService {
namespace {

struct TableRow {
  const char* name;
  BridgeThread thread;
};

// The commands the core's local command API may send, in the order they are matched.
const TableRow kCommands[] = {
    {"keychain.exists", BridgeThread::Main},      {"keychain.set", BridgeThread::Main},
    {"keychain.delete", BridgeThread::Main},      {"settings.get", BridgeThread::Main},
    {"settings.set", BridgeThread::Main},         {"ambrel.status", BridgeThread::OffMain},
    {"ambrel.start", BridgeThread::OffMain},      {"ambrel.stop", BridgeThread::OffMain},
    {"navigate.widget", BridgeThread::Main},      {"navigate.party", BridgeThread::Main},
    {"navigate.attic", BridgeThread::Main},       {"provider.test", BridgeThread::OffMain},
    {"screenshot.capture", BridgeThread::Own},    {"integration.key.set", BridgeThread::Main},
    {"integration.key.delete", BridgeThread::Main},
};

const TableRow* rowOf(const QString& command) {
  for (const TableRow& row : kCommands)
    if (command == QLatin1String(row.name)) return &row;
  return nullptr;
}

std::mutex& bodiesMutex() {
  static std::mutex m;
  return m;
}

std::map<QString, BridgeCommand>& bodies() {
  static std::map<QString, BridgeCommand> b;
  return b;
}

// Atomic because a waiting thread may read it while another thread sets it.
std::atomic<int64_t> hopTimeoutMs{30000};

// Without an application object this is false on every thread, so an off-GUI job then runs in
// place while a GUI job is refused.
bool onGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// One hop: the job starts only if the waiting side has not given up; the side that gives up
// first wins, so a job never starts after its caller has answered.
struct Hop {
  // Pending goes either to Running and then Done, or to Abandoned; the mutex decides which side
  // moves it first.
  enum class State { Pending, Running, Done, Abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Pending;

  void run(const std::function<void()>& job) {
    {
      // Claims the job under the lock, then releases the lock before running it, so that wait()
      // can reach its time limit and see Running instead of blocking on the mutex.
      std::lock_guard lock(mutex);
      if (state != State::Pending) return;
      state = State::Running;
    }
    try {
      job();
    } catch (...) {
      // The job's result stays empty; the caller answers with the hop's failure.
    }
    {
      // Changed under the lock so the waiter cannot miss the wake-up between testing its condition
      // and going to sleep.
      std::lock_guard lock(mutex);
      state = State::Done;
    }
    changed.notify_all();
  }

  // The limit covers the start, not the whole job. With 30 s, a job that starts at 29 s and ends
  // at 35 s returns true at 35 s; one still queued at 30 s is abandoned and returns false.
  bool wait() {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, bridgeHopTimeout(), [this] { return state == State::Done; })) return true;
    if (state == State::Pending) {
      state = State::Abandoned;
      return false;
    }
    // The job is already having its effects, so there is no limit here: reporting a time-out would
    // be untrue.
    changed.wait(lock, [this] { return state == State::Done; });
    return true;
  }
};

// Declared ahead because the object and value overloads call each other to walk nested data.
bool finite(const QJsonValue& v);

bool finite(const QJsonObject& o) {
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!finite(it.value())) return false;
  return true;
}

bool finite(const QJsonValue& v) {
  // JSON has no notation for NaN or infinity, and Qt would write null in their place; finding one
  // lets the caller send an error instead of altered data.
  if (v.isDouble()) return std::isfinite(v.toDouble());
  if (v.isObject()) return finite(v.toObject());
  if (v.isArray()) {
    for (const QJsonValue& item : v.toArray())
      if (!finite(item)) return false;
  }
  return true;
}

// Uses malloc because the receiver releases the reply with free. The extra byte holds the
// terminator: "{}" takes three bytes. Null when memory runs out.
char* mallocCopy(const QByteArray& bytes) {
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
  out[bytes.size()] = '\0';
  return out;
}

char* errorReply(const QString& message) {
  return bridgeJSONStringPointer(QJsonObject{{QStringLiteral("error"), message}});
}

}  // namespace

QString GlueBridgeError::message() const {
  switch (kind) {
    case Case::invalidPayload: return QStringLiteral("Invalid payload: ") + text;
    case Case::missingParameter: return QStringLiteral("Missing required parameter: ") + text;
    case Case::invalidParameter: return QStringLiteral("Invalid parameter: ") + text;
    case Case::unknownCommand: return QStringLiteral("Unknown command: ") + text;
    case Case::unsupportedSetting: return QStringLiteral("Unsupported settings key: ") + text;
    case Case::other: break;
  }
  return text;
}

BridgeThread bridgeThreadFor(const QString& command) {
  const TableRow* row = rowOf(command);
  // An unknown name still gets a thread; dispatchBridgeCommand is what rejects it.
  return row ? row->thread : BridgeThread::Main;
}

bool isBridgeCommand(const QString& command) { return rowOf(command) != nullptr; }

bool setBridgeCommand(const QString& command, BridgeCommand body) {
  if (!isBridgeCommand(command)) return false;
  std::lock_guard lock(bodiesMutex());
  if (body)
    bodies()[command] = std::move(body);
  else
    bodies().erase(command);
  return true;
}

std::chrono::milliseconds bridgeHopTimeout() { return std::chrono::milliseconds(hopTimeoutMs.load()); }
void setBridgeHopTimeout(std::chrono::milliseconds timeout) { hopTimeoutMs.store(timeout.count()); }

void registerAppBridge() {
  glue_register_app_bridge(&glueBridgeCallback);
  log("App bridge callback registered");
}

BridgeResult<QJsonObject> parseBridgePayload(std::string_view text) {
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  // Decoding is done only for its error flag, and the conversion to QString is what makes it
  // happen. Stateless makes a sequence cut off at the end count as an error instead of being kept
  // for a next chunk.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8.decode(bytes));
  if (utf8.hasError()) return std::unexpected(GlueBridgeError::invalidPayload(QStringLiteral("Payload is not valid UTF-8")));
  if (bytes.isEmpty()) return QJsonObject();
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // Wrapping in brackets tells a bare value from broken text: 5 fails alone but [5] parses, so the
  // reply is that an object is needed; {a fails both ways and gets the reader's own description.
  if (error.error != QJsonParseError::NoError) {
    // Only objects and arrays are read at the top level; another JSON value is still no object.
    if (QJsonDocument::fromJson("[" + bytes + "]").isArray())
      return std::unexpected(GlueBridgeError::invalidPayload(QStringLiteral("Payload must be a JSON object")));
    return std::unexpected(GlueBridgeError::other(error.errorString()));
  }
  if (!document.isObject())
    return std::unexpected(GlueBridgeError::invalidPayload(QStringLiteral("Payload must be a JSON object")));
  return document.object();
}

BridgeResult<QJsonObject> dispatchBridgeCommand(const QString& command, const QJsonObject& payload) {
  // The body is copied under the lock and called after its release, so a slow body does not hold
  // up other commands, and a body may itself call setBridgeCommand without deadlocking. Replacing
  // a body does not disturb a call in progress.
  BridgeCommand body;
  if (isBridgeCommand(command)) {
    std::lock_guard lock(bodiesMutex());
    if (auto it = bodies().find(command); it != bodies().end()) body = it->second;
  }
  if (!body) return std::unexpected(GlueBridgeError::unknownCommand(command));
  return body(payload);
}

char* bridgeJSONStringPointer(const QJsonObject& result) {
  static const char kFallback[] = "{\"error\":\"Failed to serialize bridge response\"}";
  if (finite(result)) {
    // A failed allocation falls through to the short fixed text, which needs less memory; if that
    // fails as well, the result is null.
    if (char* out = mallocCopy(QJsonDocument(result).toJson(QJsonDocument::Compact))) return out;
  }
  return mallocCopy(QByteArray(kFallback));
}

BridgeResult<QString> requireString(const QJsonObject& payload, const QString& key) {
  // Asking contains() first separates an absent key from a present null, which is reported as an
  // invalid parameter.
  if (!payload.contains(key)) return std::unexpected(GlueBridgeError::missingParameter(key));
  const QJsonValue value = payload.value(key);
  if (!value.isString())
    return std::unexpected(GlueBridgeError::invalidParameter(QStringLiteral("'") + key + QStringLiteral("' must be a string")));
  return value.toString();
}

BridgeResult<bool> requireBool(const QJsonValue& value, const QString& key) {
  if (value.isBool()) return value.toBool();
  // Numbers must match exactly: 1.0 is true, while 2 and 0.5 are errors. Text is more lenient, so
  // " Yes " is true.
  if (value.isDouble()) {
    if (value.toDouble() == 0) return false;
    if (value.toDouble() == 1) return true;
  } else if (value.isString()) {
    const QString word = value.toString().trimmed().toLower();
    if (word == u"true" || word == u"1" || word == u"yes" || word == u"on") return true;
    if (word == u"false" || word == u"0" || word == u"no" || word == u"off") return false;
  }
  return std::unexpected(GlueBridgeError::invalidParameter(QStringLiteral("'") + key + QStringLiteral("' must be a boolean")));
}

bool runOnGuiThreadWithin(std::function<void()> job) {
  // Queuing from the GUI thread and then waiting would block the very event loop that has to run
  // the job. An exception from a job run directly reaches the caller, unlike one inside a hop.
  if (onGuiThread()) {
    job();
    return true;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Shared ownership keeps the hop alive for the queued call after a caller that gave up has
  // returned.
  auto hop = std::make_shared<Hop>();
  QMetaObject::invokeMethod(app, [hop, job = std::move(job)] { hop->run(job); }, Qt::QueuedConnection);
  return hop->wait();
}

bool runOffGuiThreadWithin(std::function<void()> job) {
  if (!onGuiThread()) {
    job();
    return true;
  }
  auto hop = std::make_shared<Hop>();
  // Detached because the waiting side may leave before the thread gets to run; the thread holds
  // its own reference to the hop.
  std::thread([hop, job = std::move(job)] { hop->run(job); }).detach();
  return hop->wait();
}

char* glueBridgeCallback(const char* commandPtr, const char* payloadPtr) noexcept {
  try {
    if (commandPtr == nullptr) return errorReply(QStringLiteral("Missing command"));
    const QString command = QString::fromUtf8(commandPtr);
    // A null payload counts as an empty object, so commands without parameters need not send one.
    auto payload = parseBridgePayload(payloadPtr ? std::string_view(payloadPtr) : std::string_view("{}"));
    if (!payload) return errorReply(payload.error().message());
    // Captures by value: after a time-out this function returns while the queued body may still
    // exist.
    std::function<BridgeResult<QJsonObject>()> body = [command, object = *payload] {
      return dispatchBridgeCommand(command, object);
    };
    BridgeResult<QJsonObject> result;
    switch (bridgeThreadFor(command)) {
      case BridgeThread::Main: result = runBridgeOnMainThread(std::move(body)); break;
      case BridgeThread::OffMain: result = runBridgeOffMainThreadIfNeeded(std::move(body)); break;
      case BridgeThread::Own: result = body(); break;
    }
    if (!result) return errorReply(result.error().message());
    return bridgeJSONStringPointer(*result);
  } catch (...) {
    // Built from plain bytes, since another Qt allocation here could throw again and an exception
    // leaving a noexcept function ends the process. sizeof includes the terminator.
    static const char kInternal[] = "{\"error\":\"Bridge command failed: internal error\"}";
    char* out = static_cast<char*>(std::malloc(sizeof kInternal));
    if (out != nullptr) std::memcpy(out, kInternal, sizeof kInternal);
    return out;
  }
}

}  // namespace kivo::GlueService
