#pragma once
// Shared steps of the party store's reads (implementation only).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::party::detail {

struct ListPrefixes {
  std::string_view prepare;
  std::string_view query;
  std::string_view row = "Row error: ";
};

// Prepare, bind, read every row with `reader`; the first failure ends the read.
template <class Reader, class... A>
auto read_list(Connection& c, std::string_view sql, const ListPrefixes& p, Reader reader, const A&... args)
    -> HvExpected<std::vector<typename decltype(reader(std::declval<const Statement&>(), 0))::value_type>> {
  using T = typename decltype(reader(std::declval<const Statement&>(), 0))::value_type;
  auto st = c.prepare_cached(sql);
  if (!st) return fail_with(p.prepare, st.error());
  if (auto r = st->bind_all(args...); !r) return fail_with(p.query, r.error());
  std::vector<T> out;
  for (;;) {
    auto has = st->step();
    if (!has) return fail_with(p.row, has.error());
    if (!*has) break;
    auto v = reader(*st, 0);
    if (!v) return fail_with(p.row, v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Prepare, bind, read the first row if any; every failure takes `prefix`.
template <class Reader, class... A>
auto read_one(Connection& c, std::string_view sql, std::string_view prefix, Reader reader, const A&... args)
    -> HvExpected<std::optional<typename decltype(reader(std::declval<const Statement&>(), 0))::value_type>> {
  using T = typename decltype(reader(std::declval<const Statement&>(), 0))::value_type;
  auto st = c.prepare_cached(sql);
  if (!st) return fail_with(prefix, st.error());
  if (auto r = st->bind_all(args...); !r) return fail_with(prefix, r.error());
  auto has = st->step();
  if (!has) return fail_with(prefix, has.error());
  if (!*has) return std::optional<T>{};
  auto v = reader(*st, 0);
  if (!v) return fail_with(prefix, v.error());
  return std::optional<T>(std::move(*v));
}

// One write statement; failures take `prefix`.
template <class... A>
HvExpected<void> write(Connection& c, std::string_view sql, std::string_view prefix, const A&... args) {
  if (auto r = c.execute(sql, args...); !r) return fail_with(prefix, r.error());
  return {};
}

}  // namespace kivo::db::party::detail
