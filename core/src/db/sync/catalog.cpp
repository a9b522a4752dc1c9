/*
 * Finds a catalog file on disk and loads it into a version number plus decoded rows. The lookup
 * returns an empty optional when no regular file is there, while loading turns an unreadable or
 * malformed file into an error message naming the path.
 */
#include "core/db/sync/catalog.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/installed_data.hpp"

namespace kivo::db::sync {

namespace fs = std::filesystem;

HvExpected<ShippedCatalog> load_shipped_catalog(const fs::path& file) {
  auto text = base::read_file(file);
  if (!text) return hv_message(fmt::format("Failed to read shipped catalog {}: {}", file.string(), text.error().message));
  const auto j = base::json::parse_outside<nlohmann::json>(*text, false);
  const auto version = j.is_object() ? j.find("catalog_version") : j.end();
  // The upper bound comes before the narrowing to uint32_t below: 4294967295 passes, while
  // 4294967296, -1 and 1.5 are refused.
  if (!j.is_object() || version == j.end() || !version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX)
    return hv_message(fmt::format("Shipped catalog {} has no catalog_version", file.string()));
  auto rows = decode_registry_sync_response(*text);
  if (!rows) return hv_message(fmt::format("Failed to decode shipped catalog {}: {}", file.string(), rows.error().to_string()));
  return ShippedCatalog{.file = file, .version = version->get<uint32_t>(), .rows = std::move(*rows)};
}

std::optional<fs::path> find_shipped_catalog() {
  std::error_code ec;
  // A non-empty value decides the search alone: when its directory lacks the file, the installed
  // data is not tried.
  if (const char* dir = std::getenv(std::string(kCatalogDirEnv).c_str()); dir && *dir) {
    const fs::path file = fs::path(dir) / kCatalogFileName;
    if (fs::is_regular_file(file, ec)) return file;
    return std::nullopt;
  }
  const fs::path installed = base::installed_data_dir();
  if (installed.empty()) return std::nullopt;
  const fs::path file = installed / "catalog" / kCatalogFileName;
  if (fs::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

}  // namespace kivo::db::sync
