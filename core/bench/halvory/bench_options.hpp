#pragma once
// The host as the start-up and memory benchmarks run it: secrets in memory, no harness connected
// and no registry sync in the background, so that only the host's own work is timed.
#include <memory>

#include "core/credentials/store.hpp"
#include "core/halvory/halvory.hpp"

namespace kivo::halvory_bench {

inline halvory::HalvoryOptions bench_options() {
  halvory::HalvoryOptions o;
  o.credentials = std::make_shared<credentials::MemoryCredentialStore>();
  o.connect_harnesses = false;
  o.background_registry_sync = false;
  return o;
}

}  // namespace kivo::halvory_bench
