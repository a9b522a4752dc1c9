/*
 * Turns storage type names into enum values and back, builds the driver for a chosen type, and
 * supplies the tree operations that are written purely in terms of other tree operations. A
 * configured string goes through parse_storage_type, and the result goes to create_storage_driver.
 * batch_get and last_at_or_before rest on visit_values and scan_prefix, so any tree providing
 * those two can use them. Failures travel back as the error side of the result, not as exceptions
 * thrown here.
 */
#include "zazazizid/storage/persistent/driver.hpp"

#include <algorithm>
#include <cctype>

#include "zazazizid/storage/persistent/disk.hpp"
#include "zazazizid/storage/persistent/memory.hpp"

namespace zazazizid::storage::persistent {

std::string to_string(StorageType t) {
  switch (t) {
    case StorageType::Lsm: return "lsm";
    case StorageType::Disk: return "lmdb";
    case StorageType::Memory: return "memory";
  }
  return "";
}

std::string debug_name(StorageType t) {
  switch (t) {
    case StorageType::Lsm: return "Lsm";
    case StorageType::Disk: return "Disk";
    case StorageType::Memory: return "Memory";
  }
  return "";
}

// Compares against to_string, so the accepted words are the ones it returns: "LMDB" lowers to
// "lmdb" and gives Disk, while "disk" is rejected. The error quotes the text with its original
// case.
std::expected<StorageType, std::string> parse_storage_type(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, so a plain char holding a
  // non-ASCII byte must not reach it.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto t : {StorageType::Lsm, StorageType::Disk, StorageType::Memory})
    if (lower == to_string(t)) return t;
  return std::unexpected("Unknown storage type: " + std::string(text) + ". Valid options: lsm, lmdb, memory");
}

// Results line up with keys by position, which relies on visit_values calling back once per key in
// order, with nullopt for a missing one. The views are copied because the result outlives the
// visit.
DriverResult<std::vector<std::optional<std::string>>> StorageTree::batch_get(const std::vector<std::string>& keys) {
  std::vector<std::optional<std::string>> out;
  out.reserve(keys.size());
  auto r = visit_values(keys, [&](std::optional<std::string_view> v) {
    out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Walks the whole prefix and keeps the greatest key not above the bound. With a1, a5 and a3 under
// "a" and bound "a4", a1 is taken, a5 skipped, and a3 replaces a1. No match gives an empty
// optional, not an error.
DriverResult<std::optional<std::pair<std::string, std::string>>> StorageTree::last_at_or_before(std::string_view prefix, std::string_view key) {
  auto it = scan_prefix(prefix);
  if (!it) return std::unexpected(it.error());
  // A walk need not go in key order (the memory driver's does not).
  std::optional<std::pair<std::string, std::string>> out;
  std::string_view k, v;
  auto more = (*it)->next(k, v);
  for (; more && *more; more = (*it)->next(k, v))
    if (k <= key && (!out || k > out->first)) out.emplace(std::string(k), std::string(v));
  // The loop ends both at the end of the walk and on a failed step; a failure discards the best
  // match so far.
  if (!more) return std::unexpected(more.error());
  return out;
}

std::string StorageDriverError::display() const {
  switch (kind_) {
    case Kind::IoError: return "I/O error: " + text_;
    case Kind::SerializationError: return "Serialization error: " + text_;
    case Kind::DeserializationError: return "Deserialization error: " + text_;
    case Kind::NotFound: return "Key not found: " + text_;
    case Kind::InvalidKey: return "Invalid key: " + text_;
    case Kind::BackendSpecific: return "Storage driver error: " + text_;
  }
  return text_;
}

std::string StorageDriverError::debug() const {
  // Indexed by the numeric value of kind_, so the entries must stay in the enumerators' order.
  static constexpr const char* names[] = {"IoError", "SerializationError", "_DeserializationError", "_NotFound", "_InvalidKey", "BackendSpecific"};
  return std::string(names[static_cast<int>(kind_)]) + "(\"" + text_ + "\")";
}

IndexTreeOptions IndexTreeOptions::for_graph_index() {
  IndexTreeOptions o;
  o.index_type = "graph";
  o.tuning_level = 12;
  o.general_purpose = false;
  return o;
}

// The path matters to Disk alone; Memory ignores it.
DriverResult<std::unique_ptr<StorageDriver>> create_storage_driver(StorageType type, const std::filesystem::path& path) {
  switch (type) {
    case StorageType::Lsm: return std::unexpected(StorageDriverError::backend("LSM storage backend not yet implemented"));
    case StorageType::Disk: {
      auto d = DiskStorageDriver::open(path);
      if (!d) return std::unexpected(d.error());
      return std::unique_ptr<StorageDriver>(std::move(*d));
    }
    case StorageType::Memory: return std::unique_ptr<StorageDriver>(std::make_unique<MemoryStorageDriver>());
  }
  return std::unexpected(StorageDriverError::backend("unknown storage type"));
}

}  // namespace zazazizid::storage::persistent
