#pragma once
// The catalog that ships with the program: a registry answer in the registry's own record format
// (rows.hpp), kept in `registry.json` of a data folder installed beside the program, with a
// top-level "catalog_version" integer that no registry answer carries. It stands in for the maker's
// backend when none is configured or none answered, and is applied by the same row application as
// a synchronisation (apply.hpp), so its rows follow the same tables, conflict and local-edit rules.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/db/sync/rows.hpp"
#include "core/error.hpp"

namespace kivo::db::sync {

// A folder holding registry.json; when set and not empty it is the only place looked at.
inline constexpr std::string_view kCatalogDirEnv = "KIVO_CATALOG_DIR";
inline constexpr std::string_view kCatalogFileName = "registry.json";

struct ShippedCatalog {
  std::filesystem::path file;
  uint32_t version = 0;
  RegistrySyncResponse rows;
};

// Reads and decodes the file. "Failed to read shipped catalog {}: {}",
// "Shipped catalog {} has no catalog_version" (missing, or not an unsigned 32-bit integer) and
// "Failed to decode shipped catalog {}: {}".
HvExpected<ShippedCatalog> load_shipped_catalog(const std::filesystem::path& file);

// Where the catalog file is: under the folder of KIVO_CATALOG_DIR when that is set, else under
// share/kivo/catalog of the folder above the running program's (the install prefix's layout, which
// the build tree copies), else none.
std::optional<std::filesystem::path> find_shipped_catalog();

}  // namespace kivo::db::sync
