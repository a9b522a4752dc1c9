#pragma once
// The persistent driver: one LMDB environment in the database directory, one named database per
// tree. Every single-tree write is its own durable transaction; begin_write groups many.
#include <filesystem>
#include <memory>

#include "zazazizid/storage/persistent/driver.hpp"

namespace zazazizid::storage::persistent {

struct LmdbEnv;

// How an open knew the data file whole before it served it: it read every page of it (`Walked`),
// the last clean close had found it whole and the file is as that close left it (`Sealed`), or
// another process that has the store open did (`Beside`).
enum class OpenCheck { Walked, Sealed, Beside };

class DiskStorageDriver final : public StorageDriver {
 public:
  // Creates the directory (0700) when missing and opens or creates the store in it (files 0600).
  static DriverResult<std::unique_ptr<DiskStorageDriver>> open(const std::filesystem::path& path);
  ~DiskStorageDriver() override;

  DriverResult<std::unique_ptr<StorageTree>> open_tree(std::string_view name) override;
  DriverResult<std::vector<std::string>> list_trees() override;
  DriverResult<void> flush() override;
  StorageType storage_type() const override { return StorageType::Disk; }
  DriverResult<std::unique_ptr<StorageTree>> open_index_tree(std::string_view name, IndexTreeOptions options) override;
  DriverResult<std::vector<std::string>> list_indexes() override { return list_trees(); }
  DriverResult<void> drop_index(std::string_view name) override;
  std::optional<TreeStats> tree_stats(std::string_view) override { return std::nullopt; }
  DriverResult<void> shutdown() override { return flush(); }
  DriverResult<std::unique_ptr<WriteTransaction>> begin_write(const std::vector<std::string>& trees) override;
  DriverResult<std::vector<std::unique_ptr<TreeIterator>>> iter_together(std::span<StorageTree* const> trees) override;
  // The environment's data file, compacted, written by LMDB's own copy.
  DriverResult<void> copy_to(const std::filesystem::path& dir) override;
  // data.mdb, lock.mdb, the redo log and the data file's seal (which describe the data file they lie
  // beside, not a copy).
  bool owns_file(std::string_view name) const override;
  // The data file's map, read-only and shared: dropping this process's pages of it loses nothing.
  void forget_read_pages() override;
  uint64_t commit_mark() const override;
  OpenCheck open_check() const;

 private:
  explicit DiskStorageDriver(std::shared_ptr<LmdbEnv> env) : env_(std::move(env)) {}
  std::shared_ptr<LmdbEnv> env_;
};

}  // namespace zazazizid::storage::persistent
