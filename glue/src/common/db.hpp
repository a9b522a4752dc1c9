#pragma once
// A pooled connection of kivo.db on the calling thread, for the C functions that read or write the
// relational store.
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/call.hpp"
#include "core/db/pool.hpp"
#include "core/halvory/halvory.hpp"

namespace glue {

// What precedes the reason when there is no core or no connection.
inline constexpr std::string_view kNoDb = "Kivo DB not initialized: ";

// Runs work(KivoDb&) on a connection of the core's pool and returns what it returns; the error is
// the core's (no core) or the pool's, to be reported after kNoDb.
template <class Work>
auto with_db(Work&& work) -> kivo::HvExpected<std::invoke_result_t<Work, kivo::db::KivoDb&>> {
  auto core = glue::core();
  if (!core) return std::unexpected(core.error());
  auto db = (*core)->db_pool().get();
  if (!db) return std::unexpected(db.error());
  return std::forward<Work>(work)(*db);
}

}  // namespace glue
