#pragma once
// Small helpers shared by the catalogs: UTC date-time texts and keeping a stored blob that could
// not be read.
#include <optional>
#include <string>
#include <string_view>

#include "zazazizid/storage/value.hpp"

namespace zazazizid::storage {
class StorageManager;
}

namespace zazazizid::catalog {

// RFC 3339 in UTC ending in "Z", the fraction left out when zero, else 3, 6 or 9 digits.
std::string utc_text(Instant t);
// Any RFC 3339 date-time, converted to UTC.
std::optional<Instant> parse_utc(std::string_view text);
Instant now_utc();

// A provider that cannot decode its stored blob starts empty; before its first save overwrites
// the blob, the bytes are copied under "{name}.unreadable" so nothing is lost. Logs the failure.
void keep_unreadable_blob(storage::StorageManager& storage, std::string_view name, std::string_view bytes,
                          std::string_view error);

class CatalogProvider;
// Restores a provider from its stored blob under `name` at init: nothing stored, a storage error
// or an undecodable blob (kept aside) leave the provider as it is, each logged under `target` with
// `what` naming the catalog ("schema", "graph metadata"). True when a blob was loaded.
bool restore_provider(CatalogProvider& provider, storage::StorageManager& storage, std::string_view name, std::string_view target,
                      std::string_view what);

}  // namespace zazazizid::catalog
