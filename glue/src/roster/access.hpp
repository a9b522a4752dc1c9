#pragma once
// What the roster's C functions share: a pooled connection of kivo.db on the calling thread, the
// argument checks that differ from the common wording, and the ways records leave as JSON text.
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/call.hpp"
#include "common/db.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"
#include "core/halvory/halvory.hpp"

namespace glue::roster {

using glue::kNoDb;
using glue::with_db;

// A read of records (or of one) as JSON text: NULL with kNoDb and the reason, or with `prefix` and
// the store's error. A read of one record that finds none gives NULL and leaves the last error.
template <class Work>
char* read_json(std::string_view prefix, Work&& work) {
  auto read = with_db(std::forward<Work>(work));
  if (!read) return glue::fail((char*)nullptr, std::string(kNoDb) + read.error().to_string());
  if (!*read) return glue::fail((char*)nullptr, std::string(prefix) + read->error().to_string());
  auto& value = **read;
  if constexpr (requires { value.has_value(); *value; }) {
    if (!value) return nullptr;
    return glue::c_string(kivo::db::to_json_text(*value));
  } else {
    return glue::c_string(kivo::db::to_json_text(value));
  }
}

// A read keyed by one required text argument named `name` (common wording for its checks).
template <class Read>
char* read_by(const char* arg, std::string_view name, Read read) {
  auto text = glue::required_text(arg, name);
  if (!text) return glue::fail((char*)nullptr, text.error());
  return read_json("Query error: ", [&](kivo::db::KivoDb& db) { return read(db, std::string(*text)); });
}

// A store call whose answer is only whether it ran. With a prefix, a failure sets kNoDb or the
// prefix with the reason; without one (the calls documented as silent) it sets nothing.
template <class Work>
bool write_ran(std::optional<std::string_view> prefix, Work&& work) {
  auto done = with_db(std::forward<Work>(work));
  if (!done) return prefix ? glue::fail(false, std::string(kNoDb) + done.error().to_string()) : false;
  if (!*done) return prefix ? glue::fail(false, std::string(*prefix) + done->error().to_string()) : false;
  return true;
}

// A store call answered with an HvResult: kNoDb or the prefix with the reason, and the error's code.
template <class Work>
HvResult write_result(std::string_view prefix, Work&& work) {
  auto done = with_db(std::forward<Work>(work));
  if (!done) return glue::fail_with(done.error(), kNoDb);
  if (!*done) return glue::fail_with(done->error(), prefix);
  return HV_SUCCESS;
}

// Required texts checked in their order (common wording): their values, or the first failure's text.
std::expected<std::vector<std::string>, std::string> required_texts(
    std::initializer_list<std::pair<const char*, std::string_view>> args);

// An identifier in the wording of the pending-update and configuration calls: "<name> is null",
// "<name> is invalid UTF-8", "<name> is empty" (blank).
std::expected<std::string, std::string> nonblank_text(const char* text, std::string_view name);

// A JSON array of texts, read strictly; the error is the reader's positioned message.
std::expected<std::vector<std::string>, std::string> read_text_array(std::string_view json);

// The text with white space trimmed from both ends.
std::string trimmed(std::string_view text);

}  // namespace glue::roster
