/*
 * Turns the core's JSON event texts into StreamEvents. StreamEvent::decode reads the short form
 * only; the translator also takes objects keyed by one event kind and the bare text "Done". Both
 * share parseObject and readShortForm, while party events arrive already parsed and go straight to
 * translateKind. The translator's `calls_` and `calledTool_` tie the events of one stream
 * together, so each stream needs its own translator, fed in order of arrival. Unusable texts give
 * no event and print a line.
 */
#include "Services/Glue/Core/StreamEvent.h"

#include <array>
#include <cmath>

#include <base/text.hpp>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

namespace {

using Object = AnyCodable::Object;
using Step = InferenceEventTranslator::Step;

// Indexed by FinishReason in both directions, so the order must match the enumerators: toolUse is
// 2 and gives "tool_use". A new enumerator needs its text at the same position, or rawValue would
// read past the end.
constexpr std::array<std::string_view, 3> kFinishReasons = {"stop", "length", "tool_use"};

// Prints why a text gave no event.
std::nullopt_t failed(std::string_view why) {
  // Returning nullopt lets a caller write `return failed(...)` whatever optional type it gives.
  printLine("[StreamEvent] decode failed: " + std::string(why));
  return std::nullopt;
}

// The pointer leads into `o` itself and holds only while that object lives and keeps the member.
// The helpers below hand out such pointers too.
const AnyCodable* find(const Object& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}
const std::string* textMember(const Object& o, const char* key) {
  // A member of another type gives null just like an absent one, so callers report both as
  // missing.
  const AnyCodable* v = find(o, key);
  return v ? v->get<std::string>() : nullptr;
}
const Object* object(const Object& o, const char* key) {
  const AnyCodable* v = find(o, key);
  return v ? v->get<Object>() : nullptr;
}
std::optional<bool> flag(const Object& o, const char* key) {
  const AnyCodable* v = find(o, key);
  const bool* b = v ? v->get<bool>() : nullptr;
  // None is kept apart from false, so that errorOf can tell "not stated" from "not retryable".
  return b ? std::optional<bool>(*b) : std::nullopt;
}

// A token count: a whole number from 0 up; none otherwise. (Integers beyond the signed range
// arrive as doubles.)
std::optional<uint64_t> tokenCount(const Object& o, const char* key) {
  const AnyCodable* v = find(o, key);
  if (!v) return std::nullopt;
  if (const int64_t* i = v->get<int64_t>()) return *i >= 0 ? std::optional<uint64_t>(*i) : std::nullopt;
  if (const double* d = v->get<double>()) {
    // The bound is 2^64, the first double too large for uint64_t. It is tested before the cast
    // because converting an out-of-range double is undefined. So 12.0 gives 12, while 12.5 and
    // -1.0 give none.
    if (std::isfinite(*d) && *d >= 0 && std::trunc(*d) == *d && *d < 18446744073709551616.0) return static_cast<uint64_t>(*d);
  }
  return std::nullopt;
}

// An error event's message and whether another try may pass: top-level members first, then those
// of a nested "error" object (the core's own form).
StreamEvent errorOf(const Object& o) {
  const Object* nested = object(o, "error");
  const std::string* message = textMember(o, "message");
  // The message and the flag fall back separately: {"message": "a", "error": {"message": "b",
  // "retryable": true}} gives "a" with retryable true.
  if (!message && nested) message = textMember(*nested, "message");
  std::optional<bool> retryable = flag(o, "retryable");
  if (!retryable && nested) retryable = flag(*nested, "retryable");
  return {stream::Error{message ? *message : "Unknown error", retryable.value_or(false)}};
}

bool isError(const StreamEvent& e) { return e.as<stream::Error>() != nullptr; }

// The short form, an object with "type".
std::optional<StreamEvent> readShortForm(const Object& o) {
  const std::string* type = textMember(o, "type");
  if (!type) return failed("missing 'type' field");
  if (*type == "delta") {
    const std::string* t = textMember(o, "text");
    if (!t) return failed("Delta missing 'text'");
    return StreamEvent{stream::Delta{*t}};
  }
  if (*type == "tool_use_start") {
    const std::string* id = textMember(o, "id");
    const std::string* name = textMember(o, "name");
    if (!id || !name) return failed("ToolUseStart missing 'id' or 'name'");
    return StreamEvent{stream::ToolUseStart{*id, *name}};
  }
  if (*type == "tool_use_delta") {
    const std::string* id = textMember(o, "id");
    const std::string* input = textMember(o, "input_json");
    if (!id || !input) return failed("ToolUseDelta missing 'id' or 'input_json'");
    return StreamEvent{stream::ToolUseDelta{*id, *input}};
  }
  if (*type == "tool_use_end") {
    const std::string* id = textMember(o, "id");
    if (!id) return failed("ToolUseEnd missing 'id'");
    return StreamEvent{stream::ToolUseEnd{*id}};
  }
  if (*type == "done") {
    stream::Done done;
    // A bad count does not cost the event: it prints a warning and counts as 0, since the caller
    // still has to learn that the answer is complete.
    auto tokens = [&](const char* key) {
      auto c = tokenCount(o, key);
      if (!c) printLine("[StreamEvent] warning: Done event missing or invalid '" + std::string(key) + "'");
      return c.value_or(0);
    };
    done.inputTokens = tokens("input_tokens");
    done.outputTokens = tokens("output_tokens");
    const std::string* reason = textMember(o, "finish_reason");
    // An absent or unknown reason reads as stop.
    done.finishReason = reason ? finishReasonFromRaw(*reason).value_or(FinishReason::stop) : FinishReason::stop;
    return StreamEvent{done};
  }
  if (*type == "error" || *type == "Error") return errorOf(o);
  return failed("unknown type '" + *type + "'");
}

// The top-level object of an event text; none (with its line) when the text is no JSON object.
// `done` is set for the bare text "Done".
std::optional<Object> parseObject(std::string_view text, bool* done) {
  if (!base::is_valid_utf8(text)) return failed("invalid UTF-8 in JSON");
  auto value = base::json::read_text(text, [](const base::json::Node& n) { return AnyCodable::read(n); });
  if (value) {
    // Returns a copy, because `value` and everything inside it end with this function.
    if (const Object* o = value->get<Object>()) return *o;
    // Without a `done` pointer, as when decode calls, the text "Done" falls through to the failure
    // line below.
    if (const std::string* s = value->get<std::string>(); s && *s == "Done" && done) {
      *done = true;
      return std::nullopt;
    }
  }
  // Reached by text that does not parse and by valid JSON of another shape, such as an array, a
  // number or another string.
  return failed("invalid JSON structure");
}

// Usage of a response snapshot; missing counts are 0.
stream::Done doneOf(const Object& response, FinishReason reason) {
  // Unlike the short form's "done", a missing count here prints no warning.
  stream::Done done{0, 0, reason};
  if (const Object* usage = object(response, "usage")) {
    done.inputTokens = tokenCount(*usage, "input_tokens").value_or(0);
    done.outputTokens = tokenCount(*usage, "output_tokens").value_or(0);
  }
  return done;
}

// Looks for a function call in the response's own output list, which catches a call that no
// earlier event of the stream announced.
bool outputsCall(const Object& response) {
  const AnyCodable* output = find(response, "output");
  const auto* items = output ? output->get<AnyCodable::Array>() : nullptr;
  if (!items) return false;
  for (const AnyCodable& item : *items) {
    const Object* o = item.get<Object>();
    const std::string* type = o ? textMember(*o, "type") : nullptr;
    if (type && *type == "function_call") return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(FinishReason reason) { return kFinishReasons[static_cast<size_t>(reason)]; }
std::optional<FinishReason> finishReasonFromRaw(std::string_view text) {
  for (size_t i = 0; i < kFinishReasons.size(); ++i)
    if (kFinishReasons[i] == text) return static_cast<FinishReason>(i);
  return std::nullopt;
}

std::optional<StreamEvent> StreamEvent::decode(std::string_view text) {
  auto o = parseObject(text, nullptr);
  if (!o) return std::nullopt;
  return readShortForm(*o);
}

Step InferenceEventTranslator::translate(std::string_view text) {
  bool done = false;
  auto o = parseObject(text, &done);
  // Must come before the test of `o`, which is empty both for "Done" and for a failed read.
  if (done) return {{}, true};
  if (!o) return {};
  // Only an object with exactly one member, and that not "type", is read as kind and payload. An
  // empty object therefore goes to the short form and prints the missing "type" line.
  if (o->contains("type") || o->size() != 1) {
    auto event = readShortForm(*o);
    if (!event) return {};
    // Worked out before the event is moved away. A short "done" event leaves `ended` false; only
    // an error or the bare "Done" sets it.
    const bool ended = isError(*event);
    return {{std::move(*event)}, ended};
  }
  return translateKind(o->begin()->first, o->begin()->second);
}

Step InferenceEventTranslator::translate(const party::Inference& event) {
  if (event.event.empty()) return {{}, true};
  // Several members name no single kind, so the event is dropped without a line.
  if (event.event.size() != 1) return {};
  return translateKind(event.event.begin()->first, event.event.begin()->second);
}

Step InferenceEventTranslator::callItem(const std::string& kind, const Object& item, bool last) {
  // This is the output item's id, the key of `calls_`. The caller sees Call::id instead.
  const std::string* id = textMember(item, "id");
  const std::string* name = textMember(item, "name");
  if (!id || !name) {
    failed(kind + " missing 'item.id' or 'item.name'");
    return {};
  }
  Step step;
  // Added and done items both pass here, and the lookup keeps the start from being sent twice.
  auto known = calls_.find(*id);
  if (known == calls_.end()) {
    const std::string* callId = textMember(item, "call_id");
    // With item id "fc_1" and call_id "call_9", the start and all later events of "fc_1" go out as
    // "call_9". An absent or empty call_id leaves the item id in use.
    known = calls_.emplace(*id, Call{callId && !callId->empty() ? *callId : *id, {}, false}).first;
    calledTool_ = true;
    step.events.push_back({stream::ToolUseStart{known->second.id, *name}});
  }
  Call& call = known->second;
  // After "FunctionCallArgumentsDone" has ended the call, its "OutputItemDone" adds nothing, so no
  // second end goes out.
  if (call.ended) return step;
  // Arguments the item holds beyond those already sent (all of them when none came as deltas).
  const std::string* arguments = textMember(item, "arguments");
  // Only a longer text that begins with what was already sent has a rest to send: after {"a" the
  // full {"a":1} yields :1}. Arguments that differ from the sent ones are left out, as sent deltas
  // cannot be taken back.
  if (arguments && arguments->size() > call.arguments.size() && arguments->starts_with(call.arguments)) {
    step.events.push_back({stream::ToolUseDelta{call.id, arguments->substr(call.arguments.size())}});
    // Recorded as sent, so that a later item with the same arguments does not repeat them.
    call.arguments = *arguments;
  }
  if (last) {
    call.ended = true;
    step.events.push_back({stream::ToolUseEnd{call.id}});
  }
  return step;
}

Step InferenceEventTranslator::translateKind(const std::string& kind, const AnyCodable& payload) {
  static const Object kEmpty;
  const Object* found = payload.get<Object>();
  // A payload that is no object reads as an empty one, so the kinds that need a member report it
  // as missing. kEmpty is static to keep the reference valid.
  const Object& p = found ? *found : kEmpty;
  auto missing = [&](const char* what) -> Step {
    failed(kind + " missing '" + what + "'");
    return {};
  };
  // The call of an output item id; one never announced is passed on under the item id.
  auto callOf = [&](const std::string& itemId) -> Call& {
    // try_emplace leaves a known call as it is, and std::map keeps the reference valid when
    // further calls are added.
    return calls_.try_emplace(itemId, Call{itemId, {}, false}).first->second;
  };

  if (kind == "OutputTextDelta" || kind == "RefusalDelta") {
    const std::string* delta = textMember(p, "delta");
    if (!delta) return missing("delta");
    return {{StreamEvent{stream::Delta{*delta}}}};
  }
  if (kind == "OutputItemAdded" || kind == "OutputItemDone") {
    const Object* item = object(p, "item");
    if (!item) return missing("item");
    const std::string* type = textMember(*item, "type");
    // Other output items, such as messages, are passed over silently.
    if (!type || *type != "function_call") return {};
    return callItem(kind, *item, kind == "OutputItemDone");
  }
  if (kind == "FunctionCallArgumentsDelta") {
    const std::string* item = textMember(p, "item_id");
    const std::string* delta = textMember(p, "delta");
    // The inner quotes complete those that `missing` puts around its text, giving 'item_id' or
    // 'delta'.
    if (!item || !delta) return missing("item_id' or 'delta");
    Call& call = callOf(*item);
    // Kept so that callItem can tell which part of the full arguments is still to be sent.
    call.arguments += *delta;
    return {{StreamEvent{stream::ToolUseDelta{call.id, *delta}}}};
  }
  if (kind == "FunctionCallArgumentsDone") {
    const std::string* item = textMember(p, "item_id");
    if (!item) return missing("item_id");
    Call& call = callOf(*item);
    if (call.ended) return {};
    call.ended = true;
    return {{StreamEvent{stream::ToolUseEnd{call.id}}}};
  }
  if (kind == "ResponseCompleted" || kind == "ResponseIncomplete") {
    const Object* response = object(p, "response");
    if (!response) return missing("response");
    FinishReason reason = FinishReason::stop;
    if (kind == "ResponseCompleted") {
      // Either sign is enough: a call started earlier in this stream or one found in the final
      // output.
      if (calledTool_ || outputsCall(*response)) reason = FinishReason::toolUse;
    } else if (const Object* details = object(*response, "incomplete_details")) {
      const std::string* why = textMember(*details, "reason");
      if (why && *why == "max_output_tokens") reason = FinishReason::length;
    }
    // `ended` stays false here: the stream counts as ended only with "Done" or an error.
    return {{StreamEvent{doneOf(*response, reason)}}};
  }
  // The payload is not consulted: the message is fixed and never marked retryable.
  if (kind == "ResponseFailed") return {{StreamEvent{stream::Error{"Response failed", false}}}, true};
  if (kind == "Error") return {{errorOf(p)}, true};
  return {};
}

}  // namespace kivo::GlueService
