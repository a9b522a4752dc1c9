#pragma once
// The one error of the local engine client library: the IPC exchange, the engine's lifecycle, the
// model files, the prompt formatter and the multimodal preparation all fail with its kinds. Its
// display text is the message callers log and show; its debug text names the kind and its values.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::error {

enum class Kind : uint8_t {
  NotConnected,
  InvalidResponse,
  Nng,
  Timeout,
  ChannelClosed,
  Json,
  Serialization,
  Io,
  ModelNotFound,
  ModelNotReady,
  EmptyModelId,
  MissingConfig,
  DownloadFailed,
  HfApiInit,
  FormatterConfigNotFound,
  FormatterProfileNotFound,
  Template,
  InvalidImageUrl,
  InvalidBase64,
  MissingContentType,
  InvalidContent,
  PlaceholderMismatch,
  EmptyRequest,
  LockFailed,
  StartupFailed,
  ShutdownFailed,
  EngineClosed,
  Http,
  Network,
  Integrity,
  InvalidManifest,
  NoBinaryForPlatform,
  Extract,
  Other,
  Internal,
};

// The display pattern of a kind; each "{}" takes one value in order.
std::string_view display_pattern(Kind kind);
// The kind's name as the debug text writes it ("NotConnected", ...).
std::string_view kind_name(Kind kind);

class Error {
 public:
  // An error of `kind` whose display text is the kind's pattern filled with `values` in order.
  // For the kinds that wrap another facility's error (Nng, Json, Io, Http) the value is that
  // error's display text; `wrapped`, `io` and `json` also give its debug text.
  Error(Kind kind, std::initializer_list<std::string_view> values = {});

  // A wrapped error of Nng, Json, Io or Http: its display text, debug text and error number.
  static Error wrapped(Kind kind, std::string_view display, std::string debug, int code = 0);
  // An operating-system error: "IO error: No such file or directory (os error 2)".
  static Error io(int os_errno);
  static Error json(std::string_view message);
  static Error http(std::string_view message);
  static Error missing_content_type(uint64_t part, uint64_t message);
  static Error placeholder_mismatch(uint64_t placeholders, uint64_t images);

  Kind kind() const { return kind_; }
  // The first value carried: the own text of one-value kinds (without the display prefix),
  // empty when none.
  const std::string& detail() const;
  // Every value carried, in the order of the display pattern.
  const std::vector<std::string>& values() const { return values_; }
  // The wrapped facility's error number (Nng, Io), else 0.
  int code() const { return code_; }
  // The display text, e.g. "Template error: unexpected end of template".
  const std::string& display() const { return display_; }
  // The debug text: the kind's name, then its values in parentheses (texts quoted, counts plain,
  // wrapped errors in their own debug form); Integrity names its fields.
  std::string debug() const;

 private:
  Kind kind_;
  int code_ = 0;
  std::vector<std::string> values_;
  std::string display_;
  std::string wrapped_debug_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(Kind kind, std::initializer_list<std::string_view> values = {}) {
  return std::unexpected<Error>(Error(kind, values));
}

}  // namespace ambrel::error
