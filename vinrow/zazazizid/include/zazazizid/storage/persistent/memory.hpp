#pragma once
// The in-memory driver: a shared registry of shared hash-map trees. Every handle to the same tree
// sees the same data; nothing here ever fails.
#include <filesystem>
#include <memory>

#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent {

struct MemoryRegistry;

class MemoryStorageDriver final : public StorageDriver {
 public:
  MemoryStorageDriver();
  // The path is ignored.
  static DriverResult<std::unique_ptr<MemoryStorageDriver>> open(const std::filesystem::path& path);

  DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view name) override;
  DriverResult<std::vector<std::string>> list_trees() override;
  DriverResult<void> flush() override { return {}; }
  StorageType storage_type() const override { return StorageType::Memory; }
  DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view name, IndexTreeOptions) override { return open_tree(name); }
  DriverResult<std::vector<std::string>> list_indexes() override { return list_trees(); }
  DriverResult<void> drop_index(std::string_view name) override;
  std::optional<TreeStats> tree_stats(std::string_view name) override;
  DriverResult<void> shutdown() override { return {}; }
  DriverResult<std::unique_ptr<WriteTransaction>> begin_write(const std::vector<std::string>& trees) override;
  DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> trees) override;

 private:
  std::shared_ptr<MemoryRegistry> reg_;
};

}  // namespace zazazizid::storage::persistent
