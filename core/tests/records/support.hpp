#pragma once
// Reading one JSON text with one record reader, reduced to what the tables compare.
#include <string>
#include <string_view>

#include "base/json_reader.hpp"

namespace records_test {

// "ok", or the reader's error with its position.
template <class F>
std::string outcome(std::string_view text, F&& reader) {
  auto r = base::json::read_text(text, reader);
  return r ? std::string("ok") : r.error().to_string();
}

// The record read from `text`; a failed read fails the test and gives a default record.
template <class F>
auto record(std::string_view text, F&& reader) -> typename decltype(reader(std::declval<const base::json::Node&>()))::value_type {
  auto r = base::json::read_text(text, reader);
  if (!r) {
    ADD_FAILURE() << text << ": " << r.error().to_string();
    return {};
  }
  return std::move(*r);
}

}  // namespace records_test
