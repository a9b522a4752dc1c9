#pragma once
// The content module's error. At the core's edge it becomes an HvError of the message-only kind
// whose text is this error's display text.
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>

#include "core/error.hpp"

namespace kivo::content {

enum class ContentErrorKind : uint8_t {
  FileNotFound,
  ContentNotFound,
  InvalidUrl,
  FetchFailed,
  TransformFailed,
  TransformNotAvailable,
  Io,
  // A reference that is not "<64 lower-case hex digits>.<1 to 10 of [a-z0-9]>", refused before
  // anything on disk is looked at.
  InvalidReference,
  // An extension that cannot form a valid reference, refused before anything is written.
  InvalidExtension,
};

class ContentError {
 public:
  ContentError(ContentErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static ContentError file_not_found(std::string t) { return {ContentErrorKind::FileNotFound, std::move(t)}; }
  static ContentError content_not_found(std::string t) { return {ContentErrorKind::ContentNotFound, std::move(t)}; }
  static ContentError invalid_url(std::string t) { return {ContentErrorKind::InvalidUrl, std::move(t)}; }
  static ContentError fetch_failed(std::string t) { return {ContentErrorKind::FetchFailed, std::move(t)}; }
  static ContentError transform_failed(std::string t) { return {ContentErrorKind::TransformFailed, std::move(t)}; }
  static ContentError transform_not_available(std::string t) { return {ContentErrorKind::TransformNotAvailable, std::move(t)}; }
  // `os_text` is the operating system's description, "No such file or directory (os error 2)".
  static ContentError io(std::string os_text) { return {ContentErrorKind::Io, std::move(os_text)}; }
  static ContentError io_errno(int err);
  static ContentError invalid_reference(std::string t) { return {ContentErrorKind::InvalidReference, std::move(t)}; }
  static ContentError invalid_extension(std::string t) { return {ContentErrorKind::InvalidExtension, std::move(t)}; }

  ContentErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // "File not found: x", "Content not found: x", "IO error: ...", ...
  std::string to_string() const;

  HvError to_hv_error() const { return HvError::message(to_string()); }
  // So that `return hv_fail(content_error)` and HvExpected conversions read naturally.
  operator HvError() const { return to_hv_error(); }  // NOLINT(google-explicit-constructor)

  bool operator==(const ContentError&) const = default;

 private:
  ContentErrorKind kind_;
  std::string detail_;
};

template <class T>
using ContentResult = std::expected<T, ContentError>;

// Turns a content result into a core result at the core's edge.
template <class T>
HvExpected<T> to_hv(ContentResult<T> r) {
  if (!r) return std::unexpected<HvError>(r.error().to_hv_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace kivo::content
