// The key states of the Compute section's cloud tabs: 40 cloud providers with 3 access modes each and
// 120 accounts on a private GNOME Keyring (a key under the third mode of every other provider, the
// rest other accounts). The section's way, one attribute search of the store for every account
// holding an item, against one existence lookup per account name (each mode, then the provider) until
// the first hit. Both give the same set, checked once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Attic/Sections/Compute/ComputeState.h"
#include "Services/Credentials/KeychainService.h"
#include "testing/private_keyring.hpp"

namespace {

using namespace kivo;
using namespace kivo::attic::compute;

struct Catalog {
  std::vector<ComputeProvider> cloud;
  std::map<std::string, std::vector<ComputeAccessMode>> modes;
};

const Catalog& catalog() {
  static const Catalog c = [] {
    Catalog c;
    for (int i = 0; i < 40; ++i) {
      ComputeProvider p;
      p.id = "provider-" + std::to_string(i);
      p.name = "Provider " + std::to_string(i);
      p.category = "cloud";
      c.cloud.push_back(p);
      for (int m = 0; m < 3; ++m) {
        ComputeAccessMode mode;
        mode.id = p.id + "-mode-" + std::to_string(m);
        mode.providerId = p.id;
        c.modes[p.id].push_back(mode);
      }
    }
    return c;
  }();
  return c;
}

std::set<std::string> oneSearch() {
  auto accounts = KeychainService::storedAccounts();
  const std::set<std::string> stored = accounts ? std::set<std::string>(accounts->begin(), accounts->end())
                                                : std::set<std::string>();
  return configuredProviders(catalog().cloud, catalog().modes, stored);
}

std::set<std::string> lookupPerAccount() {
  std::set<std::string> out;
  for (const ComputeProvider& p : catalog().cloud) {
    bool stored = false;
    for (const ComputeAccessMode& m : catalog().modes.at(p.id))
      if ((stored = KeychainService::hasCredential(m.id))) break;
    if (stored || KeychainService::hasCredential(p.id)) out.insert(p.id);
  }
  return out;
}

// The keyring with its 120 items, started once for the run.
bool prepared() {
  static const bool ready = [] {
    static testing_support::PrivateKeyring keyring;
    if (auto missing = testing_support::PrivateKeyring::missing_program()) {
      std::fprintf(stderr, "%s is not installed\n", missing->c_str());
      return false;
    }
    if (auto started = keyring.start(); !started) {
      std::fprintf(stderr, "keyring: %s\n", started.error().message.c_str());
      return false;
    }
    KeychainService::setStore(std::make_shared<credentials::SecretServiceStore>());
    int items = 0;
    for (int i = 0; i < 40; i += 2, ++items) KeychainService::setCredential("provider-" + std::to_string(i) + "-mode-2", "k");
    for (; items < 120; ++items) KeychainService::setCredential("integration-" + std::to_string(items), "k");
    const auto a = oneSearch(), b = lookupPerAccount();
    if (a != b || a.size() != 20) {
      std::fprintf(stderr, "the two ways disagree (%zu, %zu providers)\n", a.size(), b.size());
      return false;
    }
    return true;
  }();
  return ready;
}

void BM_OneAttributeSearch(benchmark::State& state) {
  if (!prepared()) return state.SkipWithError("no private keyring");
  for (auto _ : state) benchmark::DoNotOptimize(oneSearch());
}
BENCHMARK(BM_OneAttributeSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookupPerAccount(benchmark::State& state) {
  if (!prepared()) return state.SkipWithError("no private keyring");
  for (auto _ : state) benchmark::DoNotOptimize(lookupPerAccount());
}
BENCHMARK(BM_LookupPerAccount)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
