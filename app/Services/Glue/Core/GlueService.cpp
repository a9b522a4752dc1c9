/*
 * Holds the non-template half of the facade: releasing core memory, printing lines, reading the
 * last error, writing JSON objects and building failures. The call templates take ownership of
 * what the core returns through the owners here, and turn a bad outcome into a Failure through the
 * failed... functions. Those print through log and printLine, which share one mutex-guarded sink.
 */
#include "Services/Glue/Core/GlueService.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace kivo::GlueService {

// The old string is released before the new one is taken. Without the self check, assigning an
// owner to itself would free its own text.
CoreString& CoreString::operator=(CoreString&& other) noexcept {
  if (this != &other) {
    reset();
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

void CoreString::reset() noexcept {
  // The pointer is cleared as it is passed on, so a second reset, or the destructor after a reset,
  // frees nothing.
  if (text_ != nullptr) glue_free_string(std::exchange(text_, nullptr));
}

CoreBytes& CoreBytes::operator=(CoreBytes&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void CoreBytes::reset() noexcept {
  // The core gets the size back with the pointer, and both members end up empty together.
  if (bytes_ != nullptr) glue_free_bytes(std::exchange(bytes_, nullptr), std::exchange(size_, 0));
}

namespace {

// A local static is built on first use, so lines may be printed even while other globals are still
// being initialised.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sinkSlot() {
  static LogSink sink;
  return sink;
}

}  // namespace

void printLine(std::string_view line) {
  std::string text(line);
  {
    // One write per line, so lines from several threads never interleave.
    std::string out = text + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  // The sink runs with this lock held, which serialises sink calls across threads. The mutex is
  // not recursive, so a sink must not print a line or install a sink itself.
  std::lock_guard lock(sinkMutex());
  if (sinkSlot()) sinkSlot()(text);
}

void log(std::string_view text) { printLine(std::string("[GlueService] ").append(text)); }

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

std::optional<std::string> getLastError() {
  // The owner frees the core's string on return; the caller gets a copy. An empty text is still an
  // error, only NULL gives none.
  CoreString text(glue_get_last_error());
  if (!text) return std::nullopt;
  return text.str();
}

void clearLastError() { glue_clear_last_error(); }

bool isInitialized() { return glue_is_initialized(); }

namespace detail {

// For these exact types overload resolution prefers the plain functions to the readField template.
// out is written only after a successful read.
ReadResult<void> readField(const Node& n, uint64_t& out) {
  auto v = base::json::read_u64(n);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

ReadResult<void> readField(const Node& n, uint16_t& out) {
  auto v = base::json::read_u16(n);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

ReadResult<void> readField(const Node& n, std::optional<int64_t>& out) {
  auto v = base::json::read_optional(n, base::json::read_i64);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

}  // namespace detail

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, std::string_view text) {
  // A key added twice keeps its first position and takes the later value.
  object_[std::string(key)] = std::string(text);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, bool value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, int64_t value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, uint64_t value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, double value) {
  // JSON has no NaN or infinity; writing null in their place would change the value.
  if (!std::isfinite(value)) failed_ = true;
  object_[std::string(key)] = value;
  return *this;
}

std::optional<std::string> JsonObjectWriter::finish() const {
  // Nothing resets the flag, so one bad number makes every later finish() give none.
  if (failed_) return std::nullopt;
  try {
    return object_.dump();  // strict: a text that is not UTF-8 throws
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Failure failedCall(std::string_view function, Logging logging, int32_t code) {
  // The error is read before anything is printed, so nothing the sink does can replace it.
  Failure failure{FailureKind::Call, getLastError(), code};
  if (logging == Logging::Logged) log(std::string(function) + " failed: " + failure.text());
  return failure;
}

Failure failedDecode(std::string_view subject, std::string description) {
  // Printed before the description is moved into the failure; the other order would log an emptied
  // text.
  log("Failed to decode " + std::string(subject) + ": " + description);
  return Failure{FailureKind::Decode, std::move(description), 0};
}

Failure failedEncode(std::string_view subject) {
  log("Failed to encode " + std::string(subject));
  return Failure{FailureKind::Encode, std::nullopt, 0};
}

}  // namespace kivo::GlueService
