#pragma once
// Small helpers for writing compact JSON text by hand and for UTF-8 boundaries. Writing never
// fails: bytes that are not valid UTF-8 are written as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel::detail {

// Appends `s` as a quoted JSON string: quote, reverse solidus and control characters escaped,
// every other character written as UTF-8; each invalid byte becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s);
void append_uint(std::string& out, uint64_t v);
void append_int(std::string& out, int64_t v);

// Length of the longest prefix of `s` that does not end inside an incomplete multi-byte UTF-8
// sequence. Invalid bytes count as complete (they are passed on); only a sequence that could still
// be completed by the bytes that follow is held back.
size_t utf8_complete_prefix(std::string_view s);

// `s` with invalid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace ambrel::detail
