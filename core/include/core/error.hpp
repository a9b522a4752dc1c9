#pragma once
// The core's one error type and the status codes of the C interface. Component errors become an
// HvError at the core's edge; its display text is what the application shows.
#include <cstdint>
#include <expected>
#include <string>

namespace kivo {

enum class HvErrorKind : uint8_t {
  NotInitialized,
  AlreadyInitialized,
  Graph,
  Database,
  LockPoisoned,
  Io,
  Runtime,
  Json,
  Mcp,
  InvalidArgument,
  Message,
};

class HvError {
 public:
  static HvError not_initialized() { return HvError(HvErrorKind::NotInitialized, {}); }
  static HvError already_initialized() { return HvError(HvErrorKind::AlreadyInitialized, {}); }
  // The carried values of these kinds are kept as their own display texts.
  static HvError graph(std::string text) { return HvError(HvErrorKind::Graph, std::move(text)); }
  static HvError database(int sqlite_code, std::string text) {
    HvError e(HvErrorKind::Database, std::move(text));
    e.code_ = sqlite_code;
    return e;
  }
  static HvError lock_poisoned() { return HvError(HvErrorKind::LockPoisoned, {}); }
  static HvError io(std::string text) { return HvError(HvErrorKind::Io, std::move(text)); }
  static HvError runtime(std::string text) { return HvError(HvErrorKind::Runtime, std::move(text)); }
  static HvError json(std::string text) { return HvError(HvErrorKind::Json, std::move(text)); }
  static HvError mcp(std::string text) { return HvError(HvErrorKind::Mcp, std::move(text)); }
  static HvError invalid_argument(std::string text) { return HvError(HvErrorKind::InvalidArgument, std::move(text)); }
  static HvError message(std::string text) { return HvError(HvErrorKind::Message, std::move(text)); }

  HvErrorKind kind() const { return kind_; }
  // The carried text (empty for kinds that carry nothing).
  const std::string& detail() const { return detail_; }
  // The SQLite result code of a Database error, else 0.
  int sqlite_code() const { return code_; }

  // The display text: "Vinrow error: ...", "Halvory not initialized", the bare message, ...
  std::string to_string() const;

  bool operator==(const HvError&) const = default;

 private:
  HvError(HvErrorKind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  HvErrorKind kind_;
  std::string detail_;
  int code_ = 0;
};

template <class T>
using HvExpected = std::expected<T, HvError>;

inline std::unexpected<HvError> hv_fail(HvError e) { return std::unexpected<HvError>(std::move(e)); }
inline std::unexpected<HvError> hv_message(std::string text) { return std::unexpected<HvError>(HvError::message(std::move(text))); }

// The status codes returned by the C functions that return no JSON.
enum class HvResult : int32_t {
  Success = 0,
  NotInitialized = 1,
  AlreadyInitialized = 2,
  StoreError = 3,
  IoError = 4,
  RuntimeError = 5,
  InvalidArgument = 6,
  McpError = 7,
  OtherError = 99,
};

// The one place where codes are assigned to kinds.
HvResult hv_result_of(HvErrorKind kind);
inline HvResult hv_result_from(const HvExpected<void>& r) { return r ? HvResult::Success : hv_result_of(r.error().kind()); }

}  // namespace kivo
