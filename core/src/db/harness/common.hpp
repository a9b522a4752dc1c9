#pragma once
// Shared steps of the harness and catalogue stores (implementation only). Reads go through the
// party store's helpers; this adds what writes of lists and groups need.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../party/query.hpp"
#include "../store_util.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::harness::detail {

using party::detail::ListPrefixes;
using party::detail::read_list;
using party::detail::read_one;
using party::detail::write;

// Shared with the other stores: blank text and grouped writes.
using db::detail::atomically;
using db::detail::is_blank;
using db::detail::non_blank;
using db::detail::trim;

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

}  // namespace kivo::db::harness::detail
