#pragma once
// The error of the local engine client library. Its display text is the message callers log and
// show; its debug text names the kind and its values.
#include <cstdint>
#include <expected>
#include <string>

namespace ambrel::error {

enum class Kind : uint8_t {
  NotConnected, InvalidResponse, Nng, Timeout, ChannelClosed, Json, Serialization, Io, ModelNotFound,
  ModelNotReady, EmptyModelId, MissingConfig, DownloadFailed, HfApiInit, FormatterConfigNotFound,
  FormatterProfileNotFound, Template, InvalidImageUrl, InvalidBase64, MissingContentType, InvalidContent,
  PlaceholderMismatch, EmptyRequest, LockFailed, StartupFailed, ShutdownFailed, EngineClosed, Http, Network,
  Integrity, InvalidManifest, NoBinaryForPlatform, Extract, Other, Internal,
};

struct Error {
  Kind kind = Kind::Other;
  // Texts of the kind's values in order (for Nng, Json, Io and Http: the wrapped error's display
  // text, then its debug text); counts for MissingContentType and PlaceholderMismatch.
  std::string text;
  std::string text2;
  uint64_t count = 0;
  uint64_t count2 = 0;
  int code = 0;  // the wrapped library's error number (Nng, Io)

  std::string display() const;
  std::string debug() const;

  static Error simple(Kind k) { return Error{k}; }
  static Error with_text(Kind k, std::string t) { return Error{k, std::move(t)}; }
  static Error nng(int nng_error);
  static Error io(int os_errno);
  static Error json(std::string message);
  static Error http(std::string message);
  static Error download_failed(std::string model, std::string reason) { return Error{Kind::DownloadFailed, std::move(model), std::move(reason)}; }
  static Error integrity(std::string expected, std::string actual) { return Error{Kind::Integrity, std::move(expected), std::move(actual)}; }
  static Error missing_content_type(uint64_t part, uint64_t message) { return Error{Kind::MissingContentType, {}, {}, part, message}; }
  static Error placeholder_mismatch(uint64_t placeholders, uint64_t images) { return Error{Kind::PlaceholderMismatch, {}, {}, placeholders, images}; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace ambrel::error
