#pragma once
// The application's facade over the core's C functions (glue.h): how values cross into C, how
// results come back, and the one printed line each failure leaves. No Qt here, so the facade can
// be tested against a stand-in for the core.
//
// Every call runs on the caller's thread and holds no lock. A failed call hands back its reason,
// read from the calling thread's last error right after the C function returned, so a caller that
// later moves to another thread still shows its own error and never another thread's.
#include <base/json_reader.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glue.h"

namespace kivo::GlueService {

// ---- Owners of what the core hands out ----

// A string returned by the core, released with glue_free_string exactly once: when the owner is
// destroyed or reset. Moving hands the release on.
class CoreString {
 public:
  CoreString() = default;
  explicit CoreString(char* text) noexcept : text_(text) {}
  CoreString(CoreString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  CoreString& operator=(CoreString&& other) noexcept;
  CoreString(const CoreString&) = delete;
  CoreString& operator=(const CoreString&) = delete;
  ~CoreString() { reset(); }

  explicit operator bool() const { return text_ != nullptr; }
  const char* get() const { return text_; }
  std::string_view view() const { return text_ ? std::string_view(text_) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  void reset() noexcept;

 private:
  char* text_ = nullptr;
};

// A byte buffer handed out by the core, released with glue_free_bytes exactly once.
class CoreBytes {
 public:
  CoreBytes() = default;
  CoreBytes(uint8_t* bytes, size_t size) noexcept : bytes_(bytes), size_(size) {}
  CoreBytes(CoreBytes&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  CoreBytes& operator=(CoreBytes&& other) noexcept;
  CoreBytes(const CoreBytes&) = delete;
  CoreBytes& operator=(const CoreBytes&) = delete;
  ~CoreBytes() { reset(); }

  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> copy() const { return bytes_ ? std::vector<uint8_t>(bytes_, bytes_ + size_) : std::vector<uint8_t>(); }
  void reset() noexcept;

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// ---- Log lines ----

// Prints one line on standard output (the text as given, tag included). Tests may watch the lines
// through a sink; the lines still go to standard output.
void printLine(std::string_view line);
// "[GlueService] " + text.
void log(std::string_view text);
using LogSink = std::function<void(const std::string& line)>;
// Installs (or with an empty function removes) the watcher of every printed line.
void setLogSink(LogSink sink);

// ---- Failures ----

// Why a call gave its failure value.
enum class FailureKind {
  Call,    // the C function failed (NULL, a code other than 0, false)
  Decode,  // its JSON did not read as the expected record
  Encode,  // an argument could not be written as JSON; the core was not called
};

struct Failure {
  FailureKind kind = FailureKind::Call;
  // Call: the calling thread's last error read right after the call (none when the core set none).
  // Decode: the reader's description. Encode: none.
  std::optional<std::string> error;
  // The code of a status call; 0 otherwise.
  int32_t code = 0;

  // The error as lines and views show it: "unknown error" when there is none.
  std::string text() const { return error.value_or("unknown error"); }
};

// A call's value or its failure; `value_or(failure value)` gives what the facade's caller shows.
template <class T>
using Result = std::expected<T, Failure>;

// ---- The infrastructure calls ----

// The calling thread's last error (NULL gives none). Reading does not clear it.
std::optional<std::string> getLastError();
// Clears the calling thread's last error.
void clearLastError();
// True once the application's start-up has built the core.
bool isInitialized();

// Runs body with the NUL-terminated text, or with NULL when there is none. An empty text is an
// empty C string, never NULL.
template <class F>
decltype(auto) withOptionalCString(const std::optional<std::string>& text, F&& body) {
  return std::forward<F>(body)(text ? text->c_str() : static_cast<const char*>(nullptr));
}

// ---- Records ----

namespace detail {
using base::json::Node;
using base::json::ReadResult;
template <class T>
ReadResult<void> readField(const Node& n, T& out) {
  return base::json::read_into(n, out);
}
ReadResult<void> readField(const Node& n, uint64_t& out);
ReadResult<void> readField(const Node& n, uint16_t& out);
ReadResult<void> readField(const Node& n, std::optional<int64_t>& out);
}  // namespace detail

// Reads the members of a JSON object into the given targets (one per key, in the keys' order):
// keys matched exactly, unknown keys ignored, a repeated key refused; `required` lists the indexes
// of the keys that must be present, the others may be missing or null. Records are read from
// objects only, never from the reader's array form; integers only from JSON integers in range
// (a fraction or a text is refused).
template <class... Fields>
base::json::ReadResult<void> readObject(const base::json::Node& n, std::string_view name,
                                        std::initializer_list<std::string_view> keys,
                                        std::initializer_list<size_t> required, Fields&... fields) {
  using namespace base::json;
  if (n.kind != Kind::Object) return std::unexpected(invalid_type(n, "struct " + std::string(name)));
  StructReader reader(n, name, keys);
  auto read = reader.read([&](size_t index, const Node& value) -> ReadResult<void> {
    ReadResult<void> out;
    size_t i = 0;
    (void)((i++ == index ? (out = detail::readField(value, fields), true) : false) || ...);
    return out;
  });
  if (!read) return read;
  return reader.require(required);
}

// Decodes one record (T::read) or a list of them from the core's JSON text; the error is the
// reader's description with its position.
template <class T>
std::expected<T, std::string> decodeRecord(std::string_view json) {
  auto value = base::json::read_text(json, [](const base::json::Node& n) { return T::read(n); });
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}
template <class T>
std::expected<std::vector<T>, std::string> decodeList(std::string_view json) {
  auto value = base::json::read_text(json, [](const base::json::Node& n) -> base::json::ReadResult<std::vector<T>> {
    std::vector<T> out;
    auto r = base::json::read_seq(n, [&](size_t, const base::json::Node& item) -> base::json::ReadResult<void> {
      auto element = T::read(item);
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  });
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

// Writes a record as one compact JSON object, keys in the order they are added, absent optionals
// left out. A double that is not finite, or a text that is not UTF-8, makes the whole encoding
// fail: the core is then not called.
class JsonObjectWriter {
 public:
  JsonObjectWriter& add(std::string_view key, std::string_view text);
  JsonObjectWriter& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  JsonObjectWriter& add(std::string_view key, bool value);
  JsonObjectWriter& add(std::string_view key, int64_t value);
  JsonObjectWriter& add(std::string_view key, int32_t value) { return add(key, static_cast<int64_t>(value)); }
  JsonObjectWriter& add(std::string_view key, uint64_t value);
  JsonObjectWriter& add(std::string_view key, double value);
  template <class T>
  JsonObjectWriter& add(std::string_view key, const std::optional<T>& value) {
    if (value) add(key, *value);
    return *this;
  }
  // The JSON text, or none when a value could not be encoded.
  std::optional<std::string> finish() const;

 private:
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
  bool failed_ = false;
};

// ---- The shapes of a call ----

enum class Logging { Logged, Silent };

// Reads the calling thread's last error into a failure of the call and, when logged, prints
// "[GlueService] <function> failed: <error or unknown error>".
Failure failedCall(std::string_view function, Logging logging, int32_t code = 0);
// Prints "[GlueService] Failed to decode <subject>: <description>" and makes the failure.
Failure failedDecode(std::string_view subject, std::string description);
// Prints "[GlueService] Failed to encode <subject>" and makes the failure.
Failure failedEncode(std::string_view subject);

// A JSON call giving one record: NULL is a failure with the call line (none when onNull is Silent), JSON that does not read as
// T a failure with the decode line. The string is released on every path.
template <class T, class Call>
Result<T> jsonCall(std::string_view function, std::string_view subject, Call&& call, Logging onNull = Logging::Logged) {
  CoreString text(call());
  if (!text) return std::unexpected(failedCall(function, onNull));
  auto value = decodeRecord<T>(text.view());
  if (!value) return std::unexpected(failedDecode(subject, std::move(value.error())));
  return std::move(*value);
}

// A JSON call giving a list: as jsonCall; one element that does not read fails the whole list.
template <class T, class Call>
Result<std::vector<T>> jsonListCall(std::string_view function, std::string_view subject, Call&& call) {
  CoreString text(call());
  if (!text) return std::unexpected(failedCall(function, Logging::Logged));
  auto value = decodeList<T>(text.view());
  if (!value) return std::unexpected(failedDecode(subject, std::move(value.error())));
  return std::move(*value);
}

// A JSON call whose NULL without an error means "not found": the thread's error is cleared first,
// so an older failure is never taken for this call's. Not found gives an empty optional and no
// line; NULL with an error is a failure with the call line.
template <class T, class Call>
Result<std::optional<T>> jsonLookupCall(std::string_view function, std::string_view subject, Call&& call,
                                        Logging onNull = Logging::Logged) {
  clearLastError();
  CoreString text(call());
  if (!text) {
    if (!getLastError()) return std::optional<T>();
    return std::unexpected(failedCall(function, onNull));
  }
  auto value = decodeRecord<T>(text.view());
  if (!value) return std::unexpected(failedDecode(subject, std::move(value.error())));
  return std::optional<T>(std::move(*value));
}

// A status call: code 0 is true; another code a failure carrying it (with the call line when
// logged).
template <class Call>
Result<bool> statusCall(std::string_view function, Logging logging, Call&& call) {
  const ::HvResult code = call();  // the C status, not the core's C++ type of the same name
  if (code == HV_SUCCESS) return true;
  return std::unexpected(failedCall(function, logging, code));
}

// A flag call: true as is; false a failure (with the call line when logged).
template <class Call>
Result<bool> flagCall(std::string_view function, Logging logging, Call&& call) {
  if (call()) return true;
  return std::unexpected(failedCall(function, logging));
}

// A text call: the copied text; NULL a failure without a line.
template <class Call>
Result<std::string> textCall(std::string_view function, Call&& call) {
  CoreString text(call());
  if (!text) return std::unexpected(failedCall(function, Logging::Silent));
  return text.str();
}

}  // namespace kivo::GlueService

namespace kivo::GlueService {

// A read whose NULL means "none" and is neither read nor printed (the core's error, if any, stays
// readable with getLastError()); JSON that does not read as T prints the decode line.
template <class T, class Call>
std::optional<T> silentLookup(std::string_view subject, Call&& call) {
  CoreString text(call());
  if (!text) return std::nullopt;
  auto value = decodeRecord<T>(text.view());
  if (!value) {
    failedDecode(subject, std::move(value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace kivo::GlueService
