/*
 * Shared ground for the catalog providers: time text, restoring saved state, error texts, enum
 * names and typed access to JSON parameters. At startup a provider calls restore_provider, which
 * loads its blob and passes it to the provider's load; an unreadable blob is saved under a second
 * name and the provider carries on with defaults. The parameter helpers treat a missing member and
 * one of the wrong type alike.
 */
#include "zazazizid/catalog/common.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

// Writes UTC with "Z" in place of a trailing "+00:00"; other text is left as formatted.
std::string utc_text(Instant t) {
  std::string s = base::format_rfc3339(base::SysTime(t.time_since_epoch()), 0);
  if (s.ends_with("+00:00")) s.replace(s.size() - 6, 6, "Z");
  return s;
}

// Gives the instant alone; an offset in the text is not kept. Text that does not parse gives
// nullopt.
std::optional<Instant> parse_utc(std::string_view text) {
  auto p = base::parse_rfc3339(text);
  if (!p) return std::nullopt;
  return Instant(p->instant.time_since_epoch());
}

Instant now_utc() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Copies the bytes to a name such as "graph_metadata.unreadable", so they remain available if the
// original name is written again. A failed save is logged and not reported to the caller.
void keep_unreadable_blob(storage::StorageManager& storage, std::string_view name, std::string_view bytes, std::string_view error) {
  const std::string keep = std::string(name) + ".unreadable";
  base::log::error("vinrow::zazazizid::catalog::registry", "Stored catalog '{}' could not be read ({}); its {} bytes are kept under '{}'",
                   name, error, bytes.size(), keep);
  if (auto r = storage.save_catalog_provider(keep, bytes); !r)
    base::log::error("vinrow::zazazizid::catalog::registry", "Failed to keep unreadable catalog '{}': {}", name, r.error().display());
}

// True means the provider took over the stored state. False covers a failed read, nothing stored,
// and bytes that load refused; the log tells them apart.
bool restore_provider(CatalogProvider& provider, storage::StorageManager& storage, std::string_view name, std::string_view target,
                      std::string_view what) {
  auto blob = storage.load_catalog_provider(name);
  if (!blob) {
    base::log::warn(target, "Error loading {} catalog: {}. Using default initialization.", what, blob.error().display());
    return false;
  }
  // Two layers: the outer result says whether reading worked, the inner optional whether anything
  // was stored.
  if (!*blob) {
    base::log::debug(target, "No persisted {} catalog found. Using default initialization.", what);
    return false;
  }
  // Relies on load leaving the provider usable when it fails, because the provider continues with
  // what it has.
  if (auto r = provider.load(**blob); !r) {
    base::log::warn(target, "Failed to deserialize {} catalog from storage: {}. Using defaults.", what, r.error().display());
    keep_unreadable_blob(storage, name, **blob, r.error().display());
    return false;
  }
  return true;
}

// ---- errors -------------------------------------------------------------------------------------

std::string_view CatalogError::prefix(Kind kind) {
  // Indexed by Kind, as is kNames below. Both tables have 14 entries and must change together with
  // the enum.
  static constexpr std::string_view kPrefixes[] = {
      "Catalog not found: ", "Catalog operation failed: ", "Serialization error: ", "Deserialization error: ",
      "Storage error: ",     "Entity not found: ",         "Entity already exists: ", "Invalid parameters: ",
      "Permission denied: ", "IO error: ",                 "Not supported: ",        "Duplicate entry: ",
      "Not found: ",         "Invalid operation: "};
  return kPrefixes[static_cast<size_t>(kind)];
}

std::string_view CatalogError::kind_name(Kind kind) {
  static constexpr std::string_view kNames[] = {
      "CatalogNotFound", "OperationFailed", "SerializationError", "DeserializationError", "StorageError",
      "EntityNotFound",  "EntityAlreadyExists", "InvalidParameters", "PermissionDenied", "IoError",
      "NotSupported",    "DuplicateEntry", "NotFound", "InvalidOperation"};
  return kNames[static_cast<size_t>(kind)];
}

std::string CatalogError::debug() const {
  return std::string(kind_name(kind_)) + "(" + base::debug_quoted(text_) + ")";
}

// ---- operations ---------------------------------------------------------------------------------

#define ZZ_TEXT(N, T) T,
#define ZZ_NAME(N, T) #N,
namespace {
// Texts and names are expanded from the same macro lists, which keeps both arrays in step; the
// enum value is the index into them.
constexpr std::string_view kQueryTexts[] = {ZZ_CATALOG_QUERY_TYPES(ZZ_TEXT)};
constexpr std::string_view kQueryNames[] = {ZZ_CATALOG_QUERY_TYPES(ZZ_NAME)};
constexpr std::string_view kEntityTexts[] = {ZZ_CATALOG_ENTITY_TYPES(ZZ_TEXT)};
constexpr std::string_view kEntityNames[] = {ZZ_CATALOG_ENTITY_TYPES(ZZ_NAME)};
}  // namespace
#undef ZZ_TEXT
#undef ZZ_NAME

std::string_view to_string(QueryType t) { return kQueryTexts[static_cast<size_t>(t)]; }
std::string_view variant_name(QueryType t) { return kQueryNames[static_cast<size_t>(t)]; }
std::string_view to_string(EntityType t) { return kEntityTexts[static_cast<size_t>(t)]; }
std::string_view variant_name(EntityType t) { return kEntityNames[static_cast<size_t>(t)]; }

// Exact, case-sensitive match. Unknown text becomes Get, so a caller cannot tell it from a real
// "get" request.
QueryType query_type_from(std::string_view text) {
  for (size_t i = 0; i < std::size(kQueryTexts); ++i)
    if (kQueryTexts[i] == text) return static_cast<QueryType>(i);
  return QueryType::Get;
}

// Falls back to Schema for unknown text in the same way.
EntityType entity_type_from(std::string_view text) {
  for (size_t i = 0; i < std::size(kEntityTexts); ++i)
    if (kEntityTexts[i] == text) return static_cast<EntityType>(i);
  return EntityType::Schema;
}

// The fallback for providers without read-only support: it fails in either branch, with one
// message for queries and another for other operations.
CatalogResult<CatalogResponse> CatalogProvider::execute_read_only(CatalogOperation op) const {
  if (std::holds_alternative<QueryOp>(op))
    return std::unexpected(CatalogError::not_supported(
        "Read-only queries not yet implemented for this catalog. Consider implementing execute_read_only() for better concurrency."));
  return std::unexpected(CatalogError::not_supported("Only query operations are supported in read-only mode"));
}

namespace {
// Returns a pointer into params, valid while params lives and is not changed. Null if params is
// not an object or lacks the key.
const Json* member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}
}  // namespace

// {"name": 5} gives nullopt just as {} does, so callers cannot report a wrong type separately.
std::optional<std::string> param_text(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> param_bool(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Borrowed from params like the result of member; an empty object is still returned, not null.
const Json* param_object(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* param_array(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace zazazizid::catalog
