#pragma once
// The check of an LMDB store folder at open: a damaged data.mdb is refused with an error naming it
// and is left as it is, rather than mapped (a file shorter than its pages kills the process with
// SIGBUS on first touch), taken for a new store (an emptied file), or served with records missing.
#include <filesystem>
#include <lmdb.h>

#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent {

// Before the file is mapped: an existing data.mdb must hold a valid meta page whose pages all lie
// within the file.
DriverResult<void> check_store_file(const std::filesystem::path& dir);

// Once the environment is open: every tree opens and every record of it reads back, as many as the
// tree says it holds.
DriverResult<void> check_store_records(MDB_env* env, const std::filesystem::path& dir);

}  // namespace zazazizid::storage::persistent
