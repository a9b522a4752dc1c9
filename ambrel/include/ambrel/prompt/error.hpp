#pragma once
// The error of prompt formatting (profiles, templates, placeholders, multimodal layout). Its kinds
// are those of the local-engine client's error, in the same order and with the same display
// texts, so the client converts one into the other by kind and values.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::formatter::error {

enum class Kind {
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

class Error {
 public:
  // Builds an error of `kind` whose display text is the kind's pattern filled with `values`.
  Error(Kind kind, std::initializer_list<std::string_view> values = {});

  Kind kind() const { return kind_; }
  // The first value carried (the inner text of one-value kinds), empty when none.
  const std::string& detail() const { return detail_; }
  // Every value carried, in the order of the display pattern.
  const std::vector<std::string>& values() const { return values_; }
  // The display text, e.g. "Template error: unexpected end of template".
  const std::string& message() const { return message_; }

 private:
  Kind kind_;
  std::string detail_;
  std::vector<std::string> values_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Kind kind, std::initializer_list<std::string_view> values = {}) {
  return std::unexpected<Error>(Error(kind, values));
}

}  // namespace ambrel::formatter::error
