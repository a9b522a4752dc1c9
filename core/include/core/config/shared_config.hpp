#pragma once
// The running configuration, shared by the core, the command API and the registry write-back.
// Readers take the published record without ever waiting on a writer; writers are serialised by
// one lock, change a copy, write config.json, and only then publish the copy.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/config/config.hpp"

namespace kivo::config {

class SharedConfig {
 public:
  explicit SharedConfig(KivoConfig initial);

  // The published record; never waits on a writer.
  std::shared_ptr<const KivoConfig> get() const;

  // Runs `change` on a copy of the published record under the writer lock, writes the copy to
  // config.json of `root` atomically, then publishes it. When `change` or the write fails nothing
  // is published and the file is as it was.
  HvExpected<KivoConfig> update(const std::filesystem::path& root,
                                const std::function<HvExpected<void>(KivoConfig&)>& change);

  // As update, but the changed copy is published even when writing the file fails (for values
  // that must stay in effect, such as the registry's last synchronisation times).
  HvExpected<KivoConfig> update_keeping_on_write_failure(const std::filesystem::path& root,
                                                         const std::function<void(KivoConfig&)>& change);

 private:
  std::mutex writer_;
  std::atomic<std::shared_ptr<const KivoConfig>> current_;
};

}  // namespace kivo::config
