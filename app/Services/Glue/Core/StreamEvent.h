#pragma once
// One event of a streamed model request as its caller sees it, and the translator that makes
// these events from what the core sends.
//
// The core writes its model response events as objects keyed by the event's kind
// ({"OutputTextDelta": {...}}), the end of a stream as the bare JSON text "Done", and failures as
// {"type": "error", "error": {"message": ...}}. The translator follows one stream (it keeps the
// tool calls seen so far) and gives at most one `StreamEvent` per core event; the short forms
// ({"type": "delta", "text": ...}, ...) read as well.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Glue/Core/AnyCodable.h"
#include "Services/Glue/Core/PartyEvent.h"

namespace kivo::GlueService {

enum class FinishReason { stop, length, toolUse };
std::string_view rawValue(FinishReason reason);
std::optional<FinishReason> finishReasonFromRaw(std::string_view text);

namespace stream {
struct Delta { std::string text; bool operator==(const Delta&) const = default; };
struct ToolUseStart { std::string id, name; bool operator==(const ToolUseStart&) const = default; };
struct ToolUseDelta { std::string id, inputJson; bool operator==(const ToolUseDelta&) const = default; };
struct ToolUseEnd { std::string id; bool operator==(const ToolUseEnd&) const = default; };
struct Done {
  uint64_t inputTokens = 0, outputTokens = 0;
  FinishReason finishReason = FinishReason::stop;
  bool operator==(const Done&) const = default;
};
struct Error { std::string message; bool retryable = false; bool operator==(const Error&) const = default; };
}  // namespace stream

struct StreamEvent {
  using Value = std::variant<stream::Delta, stream::ToolUseStart, stream::ToolUseDelta, stream::ToolUseEnd,
                             stream::Done, stream::Error>;
  Value value;

  // One event in the short form: an object whose "type" is "delta", "tool_use_start",
  // "tool_use_delta", "tool_use_end", "done" or "error" ("Error" too). Anything else is none,
  // with one "[StreamEvent] ..." line saying why.
  static std::optional<StreamEvent> decode(std::string_view text);

  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  bool operator==(const StreamEvent&) const = default;
};

// Follows one stream of the core, turning each event it sent into stream events:
//   "OutputTextDelta"             -> delta
//   "RefusalDelta"                -> delta (a refusal is shown in the model's words)
//   "OutputItemAdded" of a function call, its "FunctionCallArgumentsDelta"s and
//   "FunctionCallArgumentsDone"   -> toolUseStart, toolUseDelta, toolUseEnd (id: the call's call_id)
//   "OutputItemDone" of a function call -> what is still missing of the call: its start, the part
//                                   of its arguments not yet sent, its end (a provider may send a
//                                   call whole in its items, without argument events)
//   "ResponseCompleted"           -> done with its usage (toolUse when a call was output, else stop)
//   "ResponseIncomplete"          -> done with its usage (length for "max_output_tokens", else stop)
//   "ResponseFailed"              -> error "Response failed"
//   "Error", an error object      -> error (message, retryable)
//   "Done"                        -> nothing; the stream has ended
//   other kinds                   -> nothing, silently
class InferenceEventTranslator {
 public:
  struct Step {
    std::vector<StreamEvent> events;
    bool ended = false;  // the stream's last event: "Done" or an error
  };

  // One event text of a streamed request.
  Step translate(std::string_view text);
  // One model response event of a party agent's turn (an empty object: the core's "Done").
  Step translate(const party::Inference& event);

 private:
  Step translateKind(const std::string& kind, const AnyCodable& payload);
  Step callItem(const std::string& kind, const AnyCodable::Object& item, bool last);
  struct Call {
    std::string id;         // the call's id, which the caller sees
    std::string arguments;  // sent so far
    bool ended = false;
  };
  std::map<std::string, Call> calls_;  // by output item id
  bool calledTool_ = false;
};

}  // namespace kivo::GlueService
