/*
 * Turns response stream events, snapshots and output items into JSON text and reads records of
 * these kinds back. Writing appends straight to one string: an event gets a wrapper keyed by its
 * variant name, write_payload picks the shape of its record, and the write overloads nest inside
 * each other through Obj. Reading goes through Fields, which finds a record's fields by name or by
 * position, and TRY_ASSIGN, which hands the first error up to the caller. Two name tables tie enum
 * values and variant indexes to the names in the JSON, so their order matters.
 */
#include "ambrel/engine/response_events.hpp"

#include <array>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "ambrel/prompt/json_describe.hpp"
#include "base/text.hpp"
#include "base/json_nesting.hpp"
#include "json_text.hpp"

namespace ambrel::client::responses {

using base::append_json_string;
using detail::append_uint;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// RawJson

RawJson RawJson::from(const nlohmann::json& value) {
  // This json type sorts object keys, so {"b":1,"a":2} is stored as {"a":2,"b":1}; the
  // ordered_json overload below keeps the given order. In both, bytes that are not valid UTF-8
  // become U+FFFD instead of raising an exception.
  return RawJson{value.dump(-1, ' ', false, json::error_handler_t::replace)};
}
RawJson RawJson::from(const nlohmann::ordered_json& value) {
  return RawJson{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}
nlohmann::ordered_json RawJson::value() const {
  // Text that does not parse comes back as a discarded value, so check is_discarded() before using
  // the result.
  return base::json::parse_ordered(text, {.allow_exceptions = false});
}

namespace {

// to_string indexes this table with the enum value, and read_output_status casts a found index
// back to the enum. The order must therefore follow the values of OutputStatus from 0 up:
// "in_progress" at index 2 belongs to the enumerator with value 2.
constexpr std::array<std::string_view, 4> kStatusNames = {"completed", "incomplete", "in_progress", "failed"};
// event_name looks names up by the variant's index(), so entry k has to name alternative k of
// ResponseEvent. Reordering the variant means reordering this list too.
constexpr std::array<std::string_view, 21> kEventNames = {
    "ResponseCreated",  "ResponseInProgress",   "ResponseCompleted",
    "ResponseFailed",   "ResponseIncomplete",   "OutputItemAdded",
    "OutputItemDone",   "ContentPartAdded",     "ContentPartDone",
    "OutputTextDelta",  "OutputTextDone",       "FunctionCallArgumentsDelta",
    "FunctionCallArgumentsDone", "ReasoningDelta", "ReasoningDone",
    "ReasoningSummaryTextDelta", "ReasoningSummaryTextDone", "RefusalDelta",
    "RefusalDone", "Error", "Done"};
// Stops the build when an event is added without a name. It compares only the counts; the order
// has to be kept by hand.
static_assert(kEventNames.size() == std::variant_size_v<ResponseEvent>);

// ---------------------------------------------------------------------------------------------
// Writing

// A tiny writer of one object: keeps track of the separating comma.
struct Obj {
  // Shared with nested writers: after key(), the value is appended directly to this same string by
  // another Obj or a write overload. The closing brace is not written on destruction, so every Obj
  // needs its close() once its last value is out.
  std::string& out;
  bool first = true;
  explicit Obj(std::string& o) : out(o) { out.push_back('{'); }
  // Must be followed by exactly one value. The comma goes in front of every key but the first, so
  // two number fields come out as {"a":1,"b":2} without a trailing comma to remove.
  void key(std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(k);  // keys are our own ASCII names
    out += "\":";
  }
  void str(std::string_view k, std::string_view v) { key(k); append_json_string(out, v); }
  void num(std::string_view k, uint64_t v) { key(k); append_uint(out, v); }
  void signed_num(std::string_view k, int64_t v) { key(k); detail::append_int(out, v); }
  void close() { out.push_back('}'); }
};

void write_raw_list(std::string& out, const std::vector<RawJson>& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    // Copied in as it stands, without quoting or checking, so each RawJson has to hold one
    // complete JSON value or the surrounding document breaks.
    out += list[i].text;
  }
  out.push_back(']');
}

void write(std::string& out, const OutputTextContent& c) {
  Obj o(out);
  o.str("type", c.type);
  // A refusal has a shape of its own: the text goes under "refusal", and annotations and logprobs
  // are left out. read_message_part accepts this shape and puts the text back in the same member.
  if (c.type == "refusal") {
    o.str("refusal", c.text);
    o.close();
    return;
  }
  o.str("text", c.text);
  o.key("annotations");
  write_raw_list(out, c.annotations);
  o.key("logprobs");
  write_raw_list(out, c.logprobs);
  o.close();
}

template <class T>
void write_type_text(std::string& out, const T& c) {
  Obj o(out);
  o.str("type", c.type);
  o.str("text", c.text);
  o.close();
}

template <class T, class F>
void write_list(std::string& out, const std::vector<T>& list, F&& fn) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    // The callback writes just the element; brackets and commas are added here, and an empty list
    // gives [].
    fn(out, list[i]);
  }
  out.push_back(']');
}

void write(std::string& out, const OutputMessage& m) {
  Obj o(out);
  o.str("type", m.type);
  o.str("id", m.id);
  o.str("status", to_string(m.status));
  o.str("role", m.role);
  o.key("content");
  // The lambda is needed because write is overloaded, so its bare name cannot be passed as a
  // template argument.
  write_list(out, m.content, [](std::string& s, const OutputTextContent& c) { write(s, c); });
  o.close();
}

void write(std::string& out, const OutputFunctionCall& f) {
  Obj o(out);
  o.str("type", f.type);
  o.str("id", f.id);
  o.str("call_id", f.call_id);
  o.str("name", f.name);
  o.str("arguments", f.arguments);
  // Left out entirely when unset. When set, its text goes in verbatim and must be valid JSON.
  if (f.metadata) {
    o.key("metadata");
    out += f.metadata->text;
  }
  o.str("status", to_string(f.status));
  o.close();
}

void write(std::string& out, const OutputReasoning& r) {
  Obj o(out);
  o.str("type", r.type);
  o.str("id", r.id);
  o.str("status", to_string(r.status));
  o.key("summary");
  write_list(out, r.summary, [](std::string& s, const ReasoningSummaryTextContent& c) { write_type_text(s, c); });
  o.key("content");
  write_list(out, r.content, [](std::string& s, const ReasoningContent& c) { write_type_text(s, c); });
  if (r.encrypted_content) o.str("encrypted_content", *r.encrypted_content);
  o.close();
}

void write(std::string& out, const ResponseOutputItem& item) {
  // Overload resolution picks the writer for the type held. A new alternative needs its own write
  // overload: without one it would convert back to ResponseOutputItem and this function would call
  // itself without end.
  std::visit([&](const auto& v) { write(out, v); }, item);
}

void write(std::string& out, const ResponseContentPart& part) {
  Obj o(out);
  if (const auto* t = std::get_if<OutputTextContent>(&part)) {
    // The variant's tag is an outer key, giving {"OutputText":{...}} or {"Reasoning":{...}}.
    // read_content_part expects exactly this single-key object. The record inside still carries
    // its own type field.
    o.key("OutputText");
    write(out, *t);
  } else {
    o.key("Reasoning");
    write_type_text(out, std::get<ReasoningContent>(part));
  }
  o.close();
}

void write(std::string& out, const ResponseUsage& u) {
  Obj o(out);
  o.num("input_tokens", u.input_tokens);
  o.num("output_tokens", u.output_tokens);
  o.num("total_tokens", u.total_tokens);
  if (u.input_tokens_details) {
    o.key("input_tokens_details");
    // A nested object needs a separate Obj, because the comma state belongs to one level. With o
    // itself, the first inner key would get a comma right after the outer key's colon.
    Obj d(out);
    d.num("cached_tokens", u.input_tokens_details->cached_tokens);
    d.close();
  }
  if (u.output_tokens_details) {
    o.key("output_tokens_details");
    Obj d(out);
    d.num("reasoning_tokens", u.output_tokens_details->reasoning_tokens);
    d.close();
  }
  o.close();
}

void write(std::string& out, const ResponseSnapshot& s) {
  Obj o(out);
  o.str("id", s.id);
  o.str("object", s.object);
  o.signed_num("created_at", s.created_at);
  // Left out when unset, as are incomplete_details and usage below. read_snapshot treats a missing
  // field and a null alike, so the value survives a round trip.
  if (s.completed_at) o.signed_num("completed_at", *s.completed_at);
  o.str("status", to_string(s.status));
  if (s.incomplete_details) {
    o.key("incomplete_details");
    Obj d(out);
    d.str("reason", s.incomplete_details->reason);
    d.close();
  }
  o.str("model", s.model);
  o.key("output");
  write_list(out, s.output, [](std::string& str, const ResponseOutputItem& i) { write(str, i); });
  if (s.usage) {
    o.key("usage");
    write(out, *s.usage);
  }
  o.close();
}

// Payload writers, one per record shape.
template <class E>
void write_response_level(std::string& out, const E& e) {
  Obj o(out);
  o.num("sequence_number", e.sequence_number);
  o.key("response");
  write(out, e.response);
  o.close();
}

template <class E>
void write_item_event(std::string& out, const E& e) {
  Obj o(out);
  o.num("sequence_number", e.sequence_number);
  o.num("output_index", e.output_index);
  o.key("item");
  // Writes the item without an event wrapper, in the shape that read_output_item tries to
  // recognise.
  write(out, e.item);
  o.close();
}

template <class E>
void write_part_event(std::string& out, const E& e) {
  Obj o(out);
  o.num("sequence_number", e.sequence_number);
  o.str("item_id", e.item_id);
  o.num("output_index", e.output_index);
  o.num("content_index", e.content_index);
  o.key("part");
  write(out, e.part);
  o.close();
}

// From here on there is one overload per event type, so the visit in append_json is resolved at
// compile time and an event type without a writer does not build. Events of the same shape share a
// template.
void write_payload(std::string& out, const ResponseCreatedEvent& e) { write_response_level(out, e); }
void write_payload(std::string& out, const ResponseInProgressEvent& e) { write_response_level(out, e); }
void write_payload(std::string& out, const ResponseCompletedEvent& e) { write_response_level(out, e); }
void write_payload(std::string& out, const ResponseFailedEvent& e) { write_response_level(out, e); }
void write_payload(std::string& out, const ResponseIncompleteEvent& e) { write_response_level(out, e); }
void write_payload(std::string& out, const OutputItemAddedEvent& e) { write_item_event(out, e); }
void write_payload(std::string& out, const OutputItemDoneEvent& e) { write_item_event(out, e); }
void write_payload(std::string& out, const ContentPartAddedEvent& e) { write_part_event(out, e); }
void write_payload(std::string& out, const ContentPartDoneEvent& e) { write_part_event(out, e); }

// The text events: sequence_number, item_id, output_index, the content or summary index when the
// record has one, its text under its own name (delta, arguments or text), and logprobs when the
// record has them.
template <class E>
void write_text_event(std::string& out, const E& e) {
  Obj o(out);
  o.num("sequence_number", e.sequence_number);
  o.str("item_id", e.item_id);
  o.num("output_index", e.output_index);
  // Inside a template, asking for a member that E lacks makes the requires expression false
  // instead of an error. The field is then dropped at compile time, so one function serves records
  // with either index or with neither.
  if constexpr (requires { e.content_index; }) o.num("content_index", e.content_index);
  if constexpr (requires { e.summary_index; }) o.num("summary_index", e.summary_index);
  // The first member found decides the key, so a record with both delta and text would have only
  // its delta written. A record with none of the first three must have a text member, or this does
  // not compile.
  if constexpr (requires { e.delta; }) o.str("delta", e.delta);
  else if constexpr (requires { e.arguments; }) o.str("arguments", e.arguments);
  else if constexpr (requires { e.refusal; }) o.str("refusal", e.refusal);
  else o.str("text", e.text);
  // A record type that has this member always gets the key, with [] when the list is empty.
  if constexpr (requires { e.logprobs; }) {
    o.key("logprobs");
    write_raw_list(out, e.logprobs);
  }
  o.close();
}

void write_payload(std::string& out, const OutputTextDeltaEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const OutputTextDoneEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const FunctionCallArgumentsDeltaEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const FunctionCallArgumentsDoneEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const ReasoningDeltaEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const ReasoningDoneEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const ReasoningSummaryTextDeltaEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const ReasoningSummaryTextDoneEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const RefusalDeltaEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const RefusalDoneEvent& e) { write_text_event(out, e); }
void write_payload(std::string& out, const StreamErrorEvent& e) {
  Obj o(out);
  o.num("sequence_number", e.sequence_number);
  o.key("error");
  // The error details sit one level down:
  // {"sequence_number":7,"error":{"message":"m","type":"t"}}. The inner object has to be closed
  // before the outer one.
  Obj d(out);
  d.str("message", e.error.message);
  d.str("type", e.error.type);
  d.close();
  o.close();
}
// std::visit needs a match for every alternative, though append_json returns before visiting when
// the event is Done.
void write_payload(std::string&, const Done&) {}

// ---------------------------------------------------------------------------------------------
// Reading

using base::Result;

std::unexpected<base::Error> err(std::string m) { return base::fail(std::move(m)); }

std::unexpected<base::Error> invalid_type(const json& v, std::string_view expected) {
  return err(fmt::format("invalid type: {}, expected {}", detail::describe_json(v), expected));
}

Result<std::string> read_str(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<uint32_t> read_u32(const json& v) {
  // The parser stores non-negative integers as unsigned, so in parsed input a signed value that
  // gets past this test is negative, such as -1. 4294967296 fails the range check, and 1.0 is a
  // floating-point number and gives a type error.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > UINT32_MAX) return err(fmt::format("invalid value: integer `{}`, expected u32", n));
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) return err(fmt::format("invalid value: integer `{}`, expected u32", v.get<int64_t>()));
  return invalid_type(v, "u32");
}

Result<uint64_t> read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return err(fmt::format("invalid value: integer `{}`, expected u64", v.get<int64_t>()));
  return invalid_type(v, "u64");
}

Result<int64_t> read_i64(const json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    // Values above 9223372036854775807 have no int64_t equivalent and are refused before the cast.
    // Negative numbers are stored as signed and are handled after this block.
    if (n > static_cast<uint64_t>(INT64_MAX)) return err(fmt::format("invalid value: integer `{}`, expected i64", n));
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return invalid_type(v, "i64");
}

Result<std::vector<RawJson>> read_raw_list(const json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<RawJson> out;
  out.reserve(v.size());
  // Elements are serialized again and not cut out of the input, so spacing and key order can
  // differ from the text that was received.
  for (const auto& e : v) out.push_back(RawJson::from(e));
  return out;
}

template <class T, class F>
Result<std::vector<T>> read_list(const json& v, F&& fn) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = fn(e);
    // The first element that fails ends the read with its error; no partial list is returned.
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The fields of one record, found by name in the object form or by position in the array form.
class Fields {
 public:
  // The position of a name in the list is both the index passed to get() and required() and the
  // place of the field in the array form, so the list and the index numbers must change together.
  // The JSON value is held by reference and has to outlive this object.
  Fields(const json& v, std::string_view name, std::initializer_list<std::string_view> names)
      : v_(v), name_(name), names_(names) {}

  // Checks the record's shape; must be called first.
  Result<void> check() const {
    if (v_.is_object()) return {};
    if (v_.is_array()) {
      // Only too many elements are an error here. A shorter array passes, which lets optional
      // fields at the end be left off; a required one that is absent is reported later by
      // required().
      if (v_.size() > names_.size())
        return err(fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(), name_, names_.size()));
      return {};
    }
    return invalid_type(v_, fmt::format("struct {}", name_));
  }

  // The field's value, or nullptr when it is absent.
  const json* get(size_t index) const {
    // Object keys that are not in the list are ignored. A field set to null counts as present and
    // gives a pointer to that null, so readers that accept null test is_null() themselves.
    if (v_.is_object()) {
      auto it = v_.find(std::string(names_[index]));
      return it == v_.end() ? nullptr : &*it;
    }
    return index < v_.size() ? &v_[index] : nullptr;
  }

  // A required field's absence, in the form of the record's shape.
  std::unexpected<base::Error> missing(size_t index) const {
    if (v_.is_array())
      return err(fmt::format("invalid length {}, expected struct {} with {} elements", v_.size(), name_, names_.size()));
    return err(fmt::format("missing field `{}`", names_[index]));
  }

  template <class F>
  auto required(size_t index, F&& fn) const -> decltype(fn(std::declval<const json&>())) {
    const json* f = get(index);
    if (f == nullptr) return missing(index);
    return fn(*f);
  }

 private:
  const json& v_;
  std::string_view name_;
  std::vector<std::string_view> names_;  // copied: the caller's list ends with its statement
};

// Evaluates expr once and, on an error, returns from the enclosing function, so it fits only
// functions whose return type can be built from that error. The do/while form makes it a single
// statement that can follow an if. A comma in expr outside parentheses would be taken as another
// macro argument.
#define TRY_ASSIGN(lhs, expr)                        \
  do {                                               \
    auto _r = (expr);                                \
    if (!_r) return std::unexpected(_r.error());     \
    lhs = std::move(*_r);                            \
  } while (0)

template <class T>
Result<T> read_type_text(const json& v, std::string_view name) {
  // Both fields are required. The name serves only the error messages, which is how two record
  // types can share this reader.
  Fields f(v, name, {"type", "text"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  T out;
  TRY_ASSIGN(out.type, f.required(0, read_str));
  TRY_ASSIGN(out.text, f.required(1, read_str));
  return out;
}

// A message's part: an output text, or a refusal ({"type": "refusal", "refusal": text}, the API's
// ResponseOutputRefusal), kept as a part of type "refusal" with the refusal as its text.
Result<OutputTextContent> read_message_part(const json& v) {
  if (v.is_object()) {
    const auto type = v.find("type");
    const auto refusal = v.find("refusal");
    // All conditions have to hold for the refusal shape. An object that also has "text" is read as
    // an ordinary text part, whatever its type says, and so is a part in array form.
    if (type != v.end() && type->is_string() && *type == "refusal" && refusal != v.end() && !v.contains("text")) {
      if (!refusal->is_string()) return invalid_type(*refusal, "a string");
      return OutputTextContent{"refusal", refusal->get<std::string>(), {}, {}};
    }
  }
  return read_output_text_content(v);
}

Result<OutputMessage> read_message(const json& v) {
  Fields f(v, "OutputMessage", {"type", "id", "status", "role", "content"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  OutputMessage m;
  TRY_ASSIGN(m.type, f.required(0, read_str));
  TRY_ASSIGN(m.id, f.required(1, read_str));
  TRY_ASSIGN(m.status, f.required(2, read_output_status));
  TRY_ASSIGN(m.role, f.required(3, read_str));
  TRY_ASSIGN(m.content, f.required(4, [](const json& c) {
    // Goes through read_message_part and not straight to read_output_text_content, because parts
    // of a message may be refusals.
    return read_list<OutputTextContent>(c, read_message_part);
  }));
  return m;
}

Result<OutputFunctionCall> read_function_call(const json& v) {
  Fields f(v, "OutputFunctionCall", {"type", "id", "call_id", "name", "arguments", "metadata", "status"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  OutputFunctionCall out;
  TRY_ASSIGN(out.type, f.required(0, read_str));
  TRY_ASSIGN(out.id, f.required(1, read_str));
  TRY_ASSIGN(out.call_id, f.required(2, read_str));
  TRY_ASSIGN(out.name, f.required(3, read_str));
  TRY_ASSIGN(out.arguments, f.required(4, read_str));
  // An explicit null is treated as absent, so writing the record again leaves the key out.
  if (const json* m = f.get(5); m != nullptr && !m->is_null()) out.metadata = RawJson::from(*m);
  TRY_ASSIGN(out.status, f.required(6, read_output_status));
  return out;
}

Result<OutputReasoning> read_reasoning(const json& v) {
  Fields f(v, "OutputReasoning", {"type", "id", "status", "summary", "content", "encrypted_content"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  OutputReasoning out;
  TRY_ASSIGN(out.type, f.required(0, read_str));
  TRY_ASSIGN(out.id, f.required(1, read_str));
  // A missing status, summary or content keeps the member's initial value, but a null in one of
  // them is passed to its reader and fails. Only encrypted_content accepts null.
  if (const json* s = f.get(2)) TRY_ASSIGN(out.status, read_output_status(*s));
  if (const json* s = f.get(3))
    TRY_ASSIGN(out.summary, read_list<ReasoningSummaryTextContent>(*s, read_reasoning_summary_text_content));
  if (const json* s = f.get(4)) TRY_ASSIGN(out.content, read_list<ReasoningContent>(*s, read_reasoning_content));
  if (const json* s = f.get(5); s != nullptr && !s->is_null()) TRY_ASSIGN(out.encrypted_content, read_str(*s));
  return out;
}

template <class E>
Result<E> read_part_event(const json& v, std::string_view name) {
  // Same field order as write_part_event writes, which is also the order expected of the array
  // form.
  Fields f(v, name, {"sequence_number", "item_id", "output_index", "content_index", "part"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  E e;
  TRY_ASSIGN(e.sequence_number, f.required(0, read_u64));
  TRY_ASSIGN(e.item_id, f.required(1, read_str));
  TRY_ASSIGN(e.output_index, f.required(2, read_u32));
  TRY_ASSIGN(e.content_index, f.required(3, read_u32));
  TRY_ASSIGN(e.part, f.required(4, read_content_part));
  return e;
}

}  // namespace

// The status must be one of the values the table covers, since the lookup itself checks nothing.
std::string_view to_string(OutputStatus status) { return kStatusNames[static_cast<size_t>(status)]; }

std::string_view event_name(const ResponseEvent& event) { return kEventNames[event.index()]; }

std::optional<uint64_t> sequence_number(const ResponseEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<uint64_t> {
        // Done is the one event without a number. The other branch is compiled for every remaining
        // alternative, so a new event type must have a sequence_number member or be excluded here
        // as well.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Done>) {
          return std::nullopt;
        } else {
          return e.sequence_number;
        }
      },
      event);
}

void append_json(std::string& out, const ResponseEvent& event) {
  if (std::holds_alternative<Done>(event)) {
    // Done has no record, so it becomes a bare JSON string, while other events become an object
    // with one key, such as {"Error":{...}}.
    out += "\"Done\"";
    return;
  }
  out += "{\"";
  out += event_name(event);
  out += "\":";
  std::visit([&](const auto& e) { write_payload(out, e); }, event);
  out.push_back('}');
}
// Snapshots and, below, output items are written without the wrapper that names an event.
void append_json(std::string& out, const ResponseSnapshot& snapshot) { write(out, snapshot); }
void append_json(std::string& out, const ResponseOutputItem& item) { write(out, item); }

namespace {
template <class T>
std::string written(const T& value) {
  std::string out;
  out.reserve(256);
  // An event has to go through append_json to get its name wrapper; the other types have a write
  // overload that produces the whole value.
  if constexpr (std::is_same_v<T, ResponseEvent>) append_json(out, value);
  else write(out, value);
  return out;
}
}  // namespace

std::string to_json_text(const ResponseEvent& event) { return written(event); }
std::string to_json_text(const ResponseSnapshot& snapshot) { return written(snapshot); }
std::string to_json_text(const ResponseOutputItem& item) { return written(item); }
std::string to_json_text(const ResponseContentPart& part) { return written(part); }
std::string to_json_text(const ResponseUsage& usage) { return written(usage); }

nlohmann::ordered_json to_json_value(const ResponseEvent& event) {
  // Going through the text keeps the keys in the order written and turns embedded RawJson into
  // real structure. It relies on each of those raw texts being valid JSON.
  return base::json::parse_ordered(to_json_text(event));
}

base::Result<OutputStatus> read_output_status(const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type(value, "enum OutputStatus");
  const auto& s = value.get_ref<const std::string&>();
  // The comparison is exact and case-sensitive: "failed" gives index 3, while "Failed" is an
  // unknown variant.
  for (size_t i = 0; i < kStatusNames.size(); ++i)
    if (s == kStatusNames[i]) return static_cast<OutputStatus>(i);
  return err(fmt::format("unknown variant `{}`, expected one of `completed`, `incomplete`, `in_progress`, `failed`", s));
}

base::Result<ResponseOutputItem> read_output_item(const nlohmann::json& value) {
  // The order of attempts matters, because the type text is not consulted. Reasoning requires only
  // type and id, so tried first it would accept a function call and drop its name and arguments. A
  // message needs role and content, and a function call needs call_id, name and arguments.
  if (auto m = read_message(value)) return ResponseOutputItem(std::move(*m));
  if (auto f = read_function_call(value)) return ResponseOutputItem(std::move(*f));
  if (auto r = read_reasoning(value)) return ResponseOutputItem(std::move(*r));
  // The errors of the three attempts are dropped, so this message does not tell which field was
  // wrong.
  return err("data did not match any variant of untagged enum ResponseOutputItem");
}

base::Result<ResponseUsage> read_usage(const nlohmann::json& value) {
  Fields f(value, "ResponseUsage",
           {"input_tokens", "output_tokens", "total_tokens", "input_tokens_details", "output_tokens_details"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  ResponseUsage u;
  TRY_ASSIGN(u.input_tokens, f.required(0, read_u32));
  TRY_ASSIGN(u.output_tokens, f.required(1, read_u32));
  TRY_ASSIGN(u.total_tokens, f.required(2, read_u32));
  // Missing and null both leave the details unset. An object that is present must contain its
  // count, so {} is an error and not a zero.
  if (const json* d = f.get(3); d != nullptr && !d->is_null()) {
    // A second Fields with its own name, so that an error points at the nested record.
    Fields g(*d, "InputTokensDetails", {"cached_tokens"});
    if (auto c = g.check(); !c) return std::unexpected(c.error());
    InputTokensDetails det;
    TRY_ASSIGN(det.cached_tokens, g.required(0, read_u32));
    u.input_tokens_details = det;
  }
  if (const json* d = f.get(4); d != nullptr && !d->is_null()) {
    Fields g(*d, "OutputTokensDetails", {"reasoning_tokens"});
    if (auto c = g.check(); !c) return std::unexpected(c.error());
    OutputTokensDetails det;
    TRY_ASSIGN(det.reasoning_tokens, g.required(0, read_u32));
    u.output_tokens_details = det;
  }
  return u;
}

base::Result<IncompleteDetails> read_incomplete_details(const nlohmann::json& value) {
  Fields f(value, "IncompleteDetails", {"reason"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  IncompleteDetails d;
  TRY_ASSIGN(d.reason, f.required(0, read_str));
  return d;
}

base::Result<ResponseSnapshot> read_snapshot(const nlohmann::json& value) {
  Fields f(value, "ResponseSnapshot",
           {"id", "object", "created_at", "completed_at", "status", "incomplete_details", "model", "output", "usage"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  ResponseSnapshot s;
  TRY_ASSIGN(s.id, f.required(0, read_str));
  TRY_ASSIGN(s.object, f.required(1, read_str));
  TRY_ASSIGN(s.created_at, f.required(2, read_i64));
  // In the array form a null has to hold the place of an unset optional field, because later
  // fields are found by position: model is expected at index 6 whether or not completed_at is
  // known.
  if (const json* c = f.get(3); c != nullptr && !c->is_null()) TRY_ASSIGN(s.completed_at, read_i64(*c));
  TRY_ASSIGN(s.status, f.required(4, read_output_status));
  if (const json* d = f.get(5); d != nullptr && !d->is_null()) TRY_ASSIGN(s.incomplete_details, read_incomplete_details(*d));
  TRY_ASSIGN(s.model, f.required(6, read_str));
  // One output item that matches no variant makes the whole snapshot fail.
  TRY_ASSIGN(s.output, f.required(7, [](const json& o) { return read_list<ResponseOutputItem>(o, read_output_item); }));
  if (const json* u = f.get(8); u != nullptr && !u->is_null()) TRY_ASSIGN(s.usage, read_usage(*u));
  return s;
}

base::Result<ResponseContentPart> read_content_part(const nlohmann::json& value) {
  if (value.is_string()) {
    // A bare tag names a variant without its record.
    const auto& s = value.get_ref<const std::string&>();
    // A known tag without its record gets a different error from an unknown name, so the sender
    // can tell a missing body from a misspelling.
    if (s == "OutputText" || s == "Reasoning") return invalid_type(value, "struct variant");
    return err(fmt::format("unknown variant `{}`, expected `OutputText` or `Reasoning`", s));
  }
  if (!value.is_object()) return invalid_type(value, "enum ResponseContentPart");
  // The only key is the tag, so both an empty object and one with extra keys are refused; begin()
  // below is then certain to point at that key.
  if (value.size() != 1) return invalid_type(value, "map with a single key");
  const auto it = value.begin();
  if (it.key() == "OutputText") {
    auto c = read_output_text_content(it.value());
    if (!c) return std::unexpected(c.error());
    return ResponseContentPart(std::move(*c));
  }
  if (it.key() == "Reasoning") {
    auto c = read_reasoning_content(it.value());
    if (!c) return std::unexpected(c.error());
    return ResponseContentPart(std::move(*c));
  }
  return err(fmt::format("unknown variant `{}`, expected `OutputText` or `Reasoning`", it.key()));
}

base::Result<ContentPartAddedEvent> read_content_part_added(const nlohmann::json& value) {
  return read_part_event<ContentPartAddedEvent>(value, "ContentPartAddedEvent");
}
base::Result<ContentPartDoneEvent> read_content_part_done(const nlohmann::json& value) {
  return read_part_event<ContentPartDoneEvent>(value, "ContentPartDoneEvent");
}

base::Result<OutputTextContent> read_output_text_content(const nlohmann::json& value) {
  Fields f(value, "OutputTextContent", {"type", "text", "annotations", "logprobs"});
  if (auto c = f.check(); !c) return std::unexpected(c.error());
  OutputTextContent out;
  TRY_ASSIGN(out.type, f.required(0, read_str));
  TRY_ASSIGN(out.text, f.required(1, read_str));
  // Missing annotations or logprobs leave the lists empty, but a null is not an array and is
  // refused.
  if (const json* a = f.get(2)) TRY_ASSIGN(out.annotations, read_raw_list(*a));
  if (const json* l = f.get(3)) TRY_ASSIGN(out.logprobs, read_raw_list(*l));
  return out;
}

base::Result<ReasoningContent> read_reasoning_content(const nlohmann::json& value) {
  return read_type_text<ReasoningContent>(value, "ReasoningContent");
}
base::Result<ReasoningSummaryTextContent> read_reasoning_summary_text_content(const nlohmann::json& value) {
  return read_type_text<ReasoningSummaryTextContent>(value, "ReasoningSummaryTextContent");
}

}  // namespace ambrel::client::responses
