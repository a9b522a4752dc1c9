#pragma once
// Steps every store of kivo.db shares (implementation only): what counts as blank text, and running
// a group of statements so that they take effect together or not at all.
#include <optional>
#include <string>
#include <string_view>

#include "core/db/records.hpp"
#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace kivo::db::detail {

// `s` without leading and trailing white space as Unicode defines it (the White_Space property).
// Bytes that are not UTF-8 white space are kept as they are.
std::string_view trim(std::string_view s);

// Empty, or white space only (as for trim).
bool is_blank(std::string_view s);
inline bool is_blank(const std::string& s) { return is_blank(std::string_view(s)); }
inline bool is_blank(const char* s) { return is_blank(std::string_view(s)); }
inline bool is_blank(const std::optional<std::string>& s) { return !s || is_blank(std::string_view(*s)); }

// The value when present and not blank, else absent (the text itself is kept untrimmed).
inline std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (is_blank(s)) return std::nullopt;
  return s;
}

// A row of mcp_servers whose columns, from `first`, are id, name, server_type, config_json and
// created_at.
SqlResult<McpServer> mcp_server_from_row(const Statement& s, int first = 0);

// Runs `body` (returning HvExpected<T>) so that all its statements take effect together or not at
// all: in a BEGIN IMMEDIATE transaction of its own, or inside a savepoint when the caller already
// holds a transaction (so the registry synchronisation can group many writes in one, and one group
// may run inside another). `begin_prefix` and `commit_prefix` name the transaction's own failures.
template <class F>
auto atomically(Connection& c, F&& body, std::string_view begin_prefix = "Begin transaction error: ",
                std::string_view commit_prefix = "Commit transaction error: ") -> decltype(body()) {
  if (c.in_transaction()) {
    // Savepoints nest by name: ROLLBACK TO and RELEASE act on the innermost one of that name.
    if (auto r = c.exec("SAVEPOINT kivo_store_step"); !r) return fail_with(begin_prefix, r.error());
    auto out = body();
    if (!out) {
      (void)c.exec("ROLLBACK TO kivo_store_step");
      (void)c.exec("RELEASE kivo_store_step");
      return out;
    }
    if (auto r = c.exec("RELEASE kivo_store_step"); !r) {
      (void)c.exec("ROLLBACK TO kivo_store_step");
      (void)c.exec("RELEASE kivo_store_step");
      return fail_with(commit_prefix, r.error());
    }
    return out;
  }
  auto tx = c.transaction(TxKind::Immediate);
  if (!tx) return fail_with(begin_prefix, tx.error());
  auto out = body();
  if (!out) return out;  // the transaction rolls back when it goes out of scope
  if (auto r = tx->commit(); !r) return fail_with(commit_prefix, r.error());
  return out;
}

}  // namespace kivo::db::detail
