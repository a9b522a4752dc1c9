#include "Services/Glue/Qt/HarnessCommandStream.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/StreamRegistry.h"
#include "glue.h"

namespace kivo::GlueService {

namespace {

std::string encodeOptions(const HarnessCommandOptions& options) {
  nlohmann::json o = nlohmann::json::object();
  if (options.harnessId) o["harness_id"] = *options.harnessId;
  if (options.inputApiKey) o["input"] = "api_key";
  return o.dump();
}

HarnessCommandResult failed(std::string text) { return HarnessCommandResult{"", std::move(text), -1}; }


// Whether the core called back on this thread during the start call (a refusal's reason).
thread_local bool calledBackDuringStart = false;

void harnessCommandCallback(const char* eventJson, void* userData) {
  if (!eventJson) return;
  calledBackDuringStart = true;
  StreamRegistry::shared().post(StreamRegistry::idOf(userData), std::string(eventJson));
}

// A run waited for on its own thread: the exit event's result.
struct Waiter {
  std::mutex lock;
  std::condition_variable ended;
  std::optional<HarnessCommandResult> result;
};

void waiterCallback(const char* eventJson, void* userData) {
  auto* waiter = static_cast<Waiter*>(userData);
  auto event = eventJson ? HarnessCommandEvent::decode(eventJson) : std::nullopt;
  if (!event || !event->exited) return;
  std::lock_guard guard(waiter->lock);
  waiter->result = event->result;
  waiter->ended.notify_all();
}

}  // namespace

std::optional<HarnessCommandEvent> HarnessCommandEvent::decode(std::string_view json) {
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const std::string type = doc.value("type", "");
  HarnessCommandEvent event;
  try {
    if (type == "output") {
      event.isStderr = doc.value("stream", "") == "stderr";
      event.text = doc.at("text").get<std::string>();
      return event;
    }
    if (type == "exit") {
      event.exited = true;
      event.result.standardOutput = doc.value("stdout", "");
      event.result.standardError = doc.value("stderr", "");
      event.result.exitStatus = doc.value("exit_status", -1);
      event.cancelled = doc.value("cancelled", false);
      return event;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

uint64_t startHarnessCommand(const std::string& binaryPath, const std::vector<std::string>& arguments,
                             const HarnessCommandOptions& options, HarnessCommandHandler onEvent) {
  auto& registry = StreamRegistry::shared();
  const int64_t id = registry.add(StreamRegistry::Kind::HarnessCommand, [onEvent](const std::string& text) {
    auto event = HarnessCommandEvent::decode(text);
    if (!event) {
      printLine("[harnessCommandCallback] Failed to decode: " + text);
      return false;
    }
    onEvent(*event);
    return event->exited;
  });
  const std::optional<std::string> args = encodeHarnessArguments(arguments);
  if (!args) {
    harnessCommandCallback(nlohmann::json{{"type", "exit"}, {"stdout", ""}, {"stderr", "Failed to encode harness command arguments."},
                                          {"exit_status", -1}}
                               .dump()
                               .c_str(),
                           StreamRegistry::userDataOf(id));
    registry.started(id, 0);
    return 0;
  }
  calledBackDuringStart = false;
  const uint64_t handle =
      glue_harness_command_start(binaryPath.c_str(), args->c_str(), encodeOptions(options).c_str(), harnessCommandCallback, StreamRegistry::userDataOf(id));
  if (handle == 0 && !calledBackDuringStart) {
    // A refusal always ends with an exit event, so the handler is never left waiting.
    const std::string why = failedCall("glue_harness_command_start", Logging::Logged).text();
    harnessCommandCallback(nlohmann::json{{"type", "exit"}, {"stdout", ""}, {"stderr", why}, {"exit_status", -1}}.dump().c_str(),
                           StreamRegistry::userDataOf(id));
  }
  registry.started(id, handle);
  return handle;
}

bool writeHarnessCommandInput(uint64_t handle, const std::string& text) {
  return glue_harness_command_write(handle, text.c_str());
}

bool cancelHarnessCommand(uint64_t handle) { return glue_harness_command_cancel(handle); }

HarnessCommandResult runHarnessCommandWithKey(const std::string& binaryPath, const std::vector<std::string>& arguments,
                                              const HarnessCommandOptions& options) {
  const std::optional<std::string> args = encodeHarnessArguments(arguments);
  if (!args) return failed("Failed to encode harness command arguments.");
  Waiter waiter;
  const uint64_t handle =
      glue_harness_command_start(binaryPath.c_str(), args->c_str(), encodeOptions(options).c_str(), waiterCallback, &waiter);
  std::unique_lock lock(waiter.lock);
  if (handle == 0 && !waiter.result) {
    lock.unlock();
    return failed(failedCall("glue_harness_command_start", Logging::Logged).text());
  }
  // The core ends every started stream with its exit event (its time limit included).
  waiter.ended.wait(lock, [&] { return waiter.result.has_value(); });
  return std::move(*waiter.result);
}

Result<bool> setHarnessApiKey(const std::string& harnessId, const std::string& key) {
  return statusCall("glue_set_harness_api_key", Logging::Logged,
                    [&] { return glue_set_harness_api_key(harnessId.c_str(), key.c_str()); });
}

bool hasHarnessApiKey(const std::string& harnessId) { return glue_harness_has_api_key(harnessId.c_str()); }

ApiKeyCheck checkHarnessApiKey(const std::string& harnessId) {
  CoreString text(glue_harness_check_api_key(harnessId.c_str()));
  if (!text) return {"unchecked", failedCall("glue_harness_check_api_key", Logging::Logged).text()};
  const auto json = nlohmann::json::parse(text.view(), nullptr, false);
  if (!json.is_object() || !json.contains("outcome") || !json["outcome"].is_string())
    return {"unchecked", "The core's answer could not be read."};
  const auto message = json.find("message");
  return {json["outcome"].get<std::string>(),
          message != json.end() && message->is_string() ? message->get<std::string>() : std::string()};
}

}  // namespace kivo::GlueService
