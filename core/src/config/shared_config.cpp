/*
 * Keeps the current configuration as an immutable object behind an atomic shared pointer. Readers
 * take a snapshot without the writer lock; writers copy it, change the copy and swap it in.
 */
#include "core/config/shared_config.hpp"

namespace kivo::config {

SharedConfig::SharedConfig(KivoConfig initial) : current_(std::make_shared<const KivoConfig>(std::move(initial))) {}

std::shared_ptr<const KivoConfig> SharedConfig::get() const { return current_.load(std::memory_order_acquire); }

HvExpected<KivoConfig> SharedConfig::update(const std::filesystem::path& root,
                                            const std::function<HvExpected<void>(KivoConfig&)>& change) {
  // Held from the load to the store, so two concurrent updates cannot overwrite each other's
  // change.
  std::lock_guard lock(writer_);
  KivoConfig copy = *current_.load(std::memory_order_acquire);
  if (auto r = change(copy); !r) return std::unexpected(r.error());
  // Written before it is published: if the write fails, readers keep the old configuration.
  if (auto w = write_config(root, copy); !w) return std::unexpected(w.error());
  current_.store(std::make_shared<const KivoConfig>(copy), std::memory_order_release);
  return copy;
}

HvExpected<KivoConfig> SharedConfig::update_keeping_on_write_failure(const std::filesystem::path& root,
                                                                     const std::function<void(KivoConfig&)>& change) {
  std::lock_guard lock(writer_);
  KivoConfig copy = *current_.load(std::memory_order_acquire);
  change(copy);
  // Published first, so the change holds in memory even when the write below fails and its error
  // is returned.
  current_.store(std::make_shared<const KivoConfig>(copy), std::memory_order_release);
  if (auto w = write_config(root, copy); !w) return std::unexpected(w.error());
  return copy;
}

}  // namespace kivo::config
