/*
 * Runs the Compute store against a scripted core and an in-memory keychain, so a test decides what
 * the core lists. A test fills a Catalog and hands it over with setCatalog, then calls load or
 * act; the core calls this causes are answered from the catalog under the mutex. Replies are
 * applied through the event loop, so a test reads the state after settling or waiting, not
 * straight after starting work.
 */
#pragma once
// The Compute section's tests on the stand-in core: a catalog the stand-in answers from, a memory
// keychain, and waiting for the store's workers.
#include <QThreadPool>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Attic/Sections/Compute/ComputeSectionStore.h"
#include "Services/Credentials/KeychainService.h"
#include "facade_support.hpp"
#include "../support/event_wait.hpp"

namespace compute_test {

using nlohmann::json;

inline json provider(std::string id, std::string category, std::optional<std::string> activeMode = {}) {
  json p = {{"id", id}, {"name", "P " + id}, {"category", category}, {"position", 0}};
  // The key is left out, not sent as null, when no mode is active.
  if (activeMode) p["active_mode_id"] = *activeMode;
  return p;
}
inline json mode(std::string id, std::string providerId, json extra = json::object()) {
  json m = {{"id", id}, {"provider_id", providerId}, {"name", "Mode " + id}, {"api_format", "chat_completions"},
            {"auth_type", "api_key"}};
  // Entries in extra replace the defaults of the same key, so a test can pass its own api_format.
  m.update(extra);
  return m;
}
inline json target(std::string id, std::string modeId, json extra = json::object()) {
  json t = {{"id", id}, {"access_mode_id", modeId}, {"name", "T " + id}, {"status", "connected"}};
  t.update(extra);
  return t;
}

// What the stand-in core holds; the listings answer from it at the time of each call.
struct Catalog {
  json local = json::array(), cloud = json::array(), targets = json::array(), keyProviders = json::array();
  std::map<std::string, json> modes;
};

class ComputeTest : public facade_test::FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    keychain = std::make_shared<kivo::credentials::MemoryCredentialStore>();
    kivo::KeychainService::setStore(keychain);
    // The responders capture this and may run on a worker thread, hence the lock in each.
    glue_fake::respond("glue_list_compute_providers", [this](const auto& args) {
      std::lock_guard lock(mutex);
      return facade_test::answer((args[0] == "local" ? catalog.local : catalog.cloud).dump());
    });
    glue_fake::respond("glue_list_access_modes", [this](const auto& args) {
      std::lock_guard lock(mutex);
      // A provider without an entry answers an empty list, not an error.
      auto it = catalog.modes.find(args[0].value_or(""));
      return facade_test::answer(it == catalog.modes.end() ? "[]" : it->second.dump());
    });
    glue_fake::respond("glue_list_compute_targets", [this](const auto&) {
      std::lock_guard lock(mutex);
      return facade_test::answer(catalog.targets.dump());
    });
    glue_fake::respond("glue_get_api_key_providers", [this](const auto&) {
      std::lock_guard lock(mutex);
      return facade_test::answer(catalog.keyProviders.dump());
    });
  }
  void TearDown() override {
    // Workers must be done before the keychain is taken away and the base class is torn down.
    settle();
    kivo::KeychainService::setStore(nullptr);
    FacadeTest::TearDown();
  }

  void setCatalog(Catalog c) {
    std::lock_guard lock(mutex);
    catalog = std::move(c);
  }
  // Every worker done and its reply applied.
  static void settle() {
    QThreadPool::globalInstance()->waitForDone();
    // Waiting for the pool doesn't deliver the replies; the event loop does. The second pass takes
    // events posted while handling the first. A worker started by a reply is not waited for here.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  void load() {
    store.loadAll();
    ASSERT_TRUE(kivo_test::waitFor([&] { return !store.loading(); }));
  }
  void act(const std::function<void()>& action) {
    action();
    settle();
    ASSERT_FALSE(store.busy());
  }
  std::vector<std::string> calledFunctions() const {
    std::vector<std::string> out;
    // A call reads as name(first argument), with empty brackets when that argument is absent, and
    // as the bare name when it took none.
    for (const auto& c : glue_fake::calls()) out.push_back(c.function + (c.args.empty() ? "" : "(" + c.args[0].value_or("") + ")"));
    return out;
  }
  const kivo::attic::compute::ComputeState& state() const { return store.state(); }

  std::mutex mutex;
  Catalog catalog;
  std::shared_ptr<kivo::credentials::MemoryCredentialStore> keychain;
  kivo::attic::ComputeSectionStore store;
};

}  // namespace compute_test
