#pragma once
// What a disk store holds, read through a new driver: the tests of crashes compare it whole.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test {

using Contents = std::map<std::string, std::map<std::string, std::string>>;

// Every tree of the store and its records, or the open's error.
inline std::expected<Contents, std::string> contents_of(const std::filesystem::path& store) {
  auto d = zazazizid::storage::persistent::DiskStorageDriver::open(store);
  if (!d) return std::unexpected(d.error().text());
  Contents out;
  auto trees = (*d)->list_trees();
  if (!trees) return std::unexpected(trees.error().text());
  for (const std::string& name : *trees) {
    auto t = (*d)->open_tree(name);
    if (!t) return std::unexpected(t.error().text());
    auto it = (*t)->iter();
    if (!it) return std::unexpected(it.error().text());
    auto& rows = out[name];
    std::string_view k, v;
    for (;;) {
      auto more = (*it)->next(k, v);
      if (!more) return std::unexpected(more.error().text());
      if (!*more) break;
      rows.emplace(k, v);
    }
  }
  return out;
}

}  // namespace storage_test
