#pragma once
// Shared steps of the harness and catalogue stores (implementation only). Reads go through the
// party store's helpers; this adds what writes of lists and groups need.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../party/query.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::harness::detail {

using party::detail::ListPrefixes;
using party::detail::read_list;
using party::detail::read_one;
using party::detail::write;

// Empty, or only white space (Unicode's White_Space characters).
bool is_blank(std::string_view s);
// The value when present and not blank (untrimmed), else absent.
inline std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (!s || is_blank(*s)) return std::nullopt;
  return s;
}
// `s` without leading and trailing white space.
std::string_view trim(std::string_view s);

// "?, ?, ?" for n placeholders.
std::string placeholders(size_t n);

// Binds every element of `values` (texts or 64-bit integers) in order and runs the statement.
template <class T>
SqlResult<void> run_with_list(Connection& c, const std::string& sql, const std::vector<T>& values) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int i = 0;
  for (const T& v : values) {
    if (auto r = st->bind(++i, v); !r) return r;
  }
  return st->run();
}

// Runs `body` so that all its statements take effect together or not at all: in a BEGIN IMMEDIATE
// transaction of its own, or in a savepoint when the caller already holds a transaction.
template <class F>
auto atomically(Connection& c, F&& body, std::string_view begin_prefix, std::string_view commit_prefix) -> decltype(body()) {
  if (c.in_transaction()) {
    if (auto r = c.exec("SAVEPOINT kivo_harness_group"); !r) return fail_with(begin_prefix, r.error());
    auto out = body();
    if (out) {
      if (auto r = c.exec("RELEASE kivo_harness_group"); r) return out;
      else out = fail_with(commit_prefix, r.error());
    }
    (void)c.exec("ROLLBACK TO kivo_harness_group");
    (void)c.exec("RELEASE kivo_harness_group");
    return out;
  }
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with(begin_prefix, tx.error());
  auto out = body();
  if (!out) return out;  // rolled back when `tx` goes out of scope
  if (auto r = tx->commit(); !r) return fail_with(commit_prefix, r.error());
  return out;
}

}  // namespace kivo::db::harness::detail
