#pragma once
// Small helpers for writing compact JSON text by hand (strings: base::append_json_string) and for
// UTF-8 boundaries.
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel::detail {

void append_uint(std::string& out, uint64_t v);
void append_int(std::string& out, int64_t v);

// Length of the longest prefix of `s` that does not end inside an incomplete multi-byte UTF-8
// sequence. Invalid bytes count as complete (they are passed on); only a sequence that could still
// be completed by the bytes that follow is held back.
size_t utf8_complete_prefix(std::string_view s);

}  // namespace ambrel::detail
