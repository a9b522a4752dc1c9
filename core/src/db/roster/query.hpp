#pragma once
// Shared steps of the roster stores (implementation only).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../store_util.hpp"
#include "core/db/pool.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::roster::detail {

// Prepare, bind, read every row with `reader`; a failure to prepare or bind takes `query_prefix`,
// a failing step or row `row_prefix`. No partial list is returned.
template <class Reader, class... A>
auto read_list(Connection& c, std::string_view sql, std::string_view query_prefix, std::string_view row_prefix, Reader reader,
               const A&... args) -> HvExpected<std::vector<typename decltype(reader(std::declval<const Statement&>()))::value_type>> {
  using T = typename decltype(reader(std::declval<const Statement&>()))::value_type;
  auto st = c.prepare_cached(sql);
  if (!st) return fail_with(query_prefix, st.error());
  if (auto r = st->bind_all(args...); !r) return fail_with(query_prefix, r.error());
  std::vector<T> out;
  for (;;) {
    auto has = st->step();
    if (!has) return fail_with(row_prefix, has.error());
    if (!*has) break;
    auto v = reader(*st);
    if (!v) return fail_with(row_prefix, v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// read_list with the usual prefixes, "Query error: " and "Row error: ".
template <class Reader, class... A>
auto read_rows(Connection& c, std::string_view sql, Reader reader, const A&... args) {
  return read_list(c, sql, std::string_view("Query error: "), std::string_view("Row error: "), reader, args...);
}

// Prepare, bind, read the first row if any; every failure takes `prefix`.
template <class Reader, class... A>
auto read_one(Connection& c, std::string_view sql, std::string_view prefix, Reader reader, const A&... args)
    -> HvExpected<std::optional<typename decltype(reader(std::declval<const Statement&>()))::value_type>> {
  using T = typename decltype(reader(std::declval<const Statement&>()))::value_type;
  auto st = c.prepare_cached(sql);
  if (!st) return fail_with(prefix, st.error());
  if (auto r = st->bind_all(args...); !r) return fail_with(prefix, r.error());
  auto has = st->step();
  if (!has) return fail_with(prefix, has.error());
  if (!*has) return std::optional<T>{};
  auto v = reader(*st);
  if (!v) return fail_with(prefix, v.error());
  return std::optional<T>(std::move(*v));
}

// One write statement; failures take `prefix`.
template <class... A>
HvExpected<void> write(Connection& c, std::string_view sql, std::string_view prefix, const A&... args) {
  if (auto r = c.execute(sql, args...); !r) return fail_with(prefix, r.error());
  return {};
}

// One write statement; the number of rows it changed.
template <class... A>
HvExpected<int64_t> write_count(Connection& c, std::string_view sql, std::string_view prefix, const A&... args) {
  if (auto r = c.execute(sql, args...); !r) return fail_with(prefix, r.error());
  return c.changes();
}

// SELECT EXISTS(...) as a boolean; failures take "Query error: ".
template <class... A>
HvExpected<bool> exists(Connection& c, std::string_view sql, const A&... args) {
  auto v = c.query_value<bool>(sql, args...);
  if (!v) return fail_with("Query error: ", v.error());
  return v->value_or(false);
}

// Shared with the other stores: blank text and grouped writes.
using db::detail::atomically;
using db::detail::is_blank;
using db::detail::non_blank;
using db::detail::trim;

// The current UTC time as the store writes it.
std::string now();
// A new row id.
std::string new_id();

}  // namespace kivo::db::roster::detail

namespace kivo::db::roster::detail {
// What a single-row read that had to find a row reports when there was none.
inline constexpr std::string_view kNoRows = "Query returned no rows";
}  // namespace kivo::db::roster::detail
