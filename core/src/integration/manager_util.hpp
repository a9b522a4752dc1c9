#pragma once
// Steps shared by the manager's source files (implementation only).
#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::integration::detail {

// "int_" and the first 12 hexadecimal digits of a new random UUID.
std::string new_integration_id();
// The column's text, or none when it holds anything else (NULL included).
std::optional<std::string_view> column_text(const db::Statement& s, int i);
// Trimmed of white space; none when nothing is left.
std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> s);

// Runs `body` (returning HvExpected<T>) so that its statements take effect together: in a
// transaction of its own (BEGIN IMMEDIATE, so the write lock is taken before anything is read), or
// in a savepoint inside the caller's transaction.
template <class F>
auto in_one_step(db::Connection& c, std::string_view begin_prefix, std::string_view commit_prefix, F&& body) -> decltype(body()) {
  const bool nested = c.in_transaction();
  if (auto r = c.exec(nested ? "SAVEPOINT kivo_integration_step" : "BEGIN IMMEDIATE"); !r) return db::fail_with(begin_prefix, r.error());
  auto undo = [&] {
    if (nested) {
      (void)c.exec("ROLLBACK TO kivo_integration_step");
      (void)c.exec("RELEASE kivo_integration_step");
    } else {
      (void)c.exec("ROLLBACK");
    }
  };
  auto out = body();
  if (!out) {
    undo();
    return out;
  }
  if (auto r = c.exec(nested ? "RELEASE kivo_integration_step" : "COMMIT"); !r) {
    undo();
    return db::fail_with(commit_prefix, r.error());
  }
  return out;
}

}  // namespace kivo::integration::detail
