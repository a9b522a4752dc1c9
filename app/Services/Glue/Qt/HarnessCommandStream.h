#pragma once
// Harness commands whose output is shown as it comes (a sign-in's web address or device code),
// with input for a pasted code and a cancel, and the API keys a person enters for harness programs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Glue/Core/Harnesses.h"

namespace kivo::GlueService {

// One event of a running command: a piece of output, or its end with the whole result.
struct HarnessCommandEvent {
  bool exited = false;
  bool isStderr = false;
  std::string text;              // the piece of output
  HarnessCommandResult result;   // when exited
  bool cancelled = false;        // when exited
  static std::optional<HarnessCommandEvent> decode(std::string_view json);
};
using HarnessCommandHandler = std::function<void(const HarnessCommandEvent&)>;

struct HarnessCommandOptions {
  // The harness whose stored API key the program gets in its environment (when it reads one there).
  std::optional<std::string> harnessId;
  // The stored key goes to the program's standard input, which is then closed.
  bool inputApiKey = false;
};

// Starts the program; its events reach the handler on the GUI thread, the exit event last. The
// stream handle, or 0 when the core did not start it (its reason reaches the handler as an exit
// event with exit status -1).
uint64_t startHarnessCommand(const std::string& binaryPath, const std::vector<std::string>& arguments,
                             const HarnessCommandOptions& options, HarnessCommandHandler onEvent);
// Writes to the running command's standard input.
bool writeHarnessCommandInput(uint64_t handle, const std::string& text);
// Stops the command's process group; its exit event (cancelled) still reaches the handler.
bool cancelHarnessCommand(uint64_t handle);
// Runs the program to its end on the calling thread, with the options' key, and returns its result
// as runHarnessCommand does (never fails outward).
HarnessCommandResult runHarnessCommandWithKey(const std::string& binaryPath, const std::vector<std::string>& arguments,
                                              const HarnessCommandOptions& options);

// Stores (a blank key removes) the harness's API key in the core's credential store.
Result<bool> setHarnessApiKey(const std::string& harnessId, const std::string& key);
bool hasHarnessApiKey(const std::string& harnessId);
// What the program's API said of the stored key: "none" (no key, or not checked for this
// harness), "accepted", "refused", "unchecked" (no answer), with the API's message or the reason;
// "unchecked" with the store's reason when the core could not be asked.
struct ApiKeyCheck {
  std::string outcome;
  std::string message;
};
ApiKeyCheck checkHarnessApiKey(const std::string& harnessId);

}  // namespace kivo::GlueService
