#pragma once
// The Integrations section's tests on the stand-in core: records written as the core writes them,
// timers the test steps by hand, and waiting for the store's workers.
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "Attic/Sections/Integrations/IntegrationsSectionStore.h"
#include "event_wait.hpp"
#include "facade_support.hpp"

namespace integrations_test {

using namespace kivo::attic::integrations;
namespace GS = kivo::GlueService;

// Timers on a clock that moves only when the test says so.
class ManualTimers : public kivo::SectionClock {
 public:
  struct Timer {
    int64_t due = 0;
    int interval = 0;
    bool repeat = false;
    std::function<void()> action;
  };
  Token after(int ms, std::function<void()> action) override { return add(ms, false, std::move(action)); }
  Token every(int ms, std::function<void()> action) override { return add(ms, true, std::move(action)); }
  void cancel(Token token) override { timers->erase(token); }
  // Moves the clock on, firing what falls due in order.
  void advance(int ms) {
    const int64_t until = *now + ms;
    for (;;) {
      auto next = timers->end();
      for (auto it = timers->begin(); it != timers->end(); ++it)
        if (it->second.due <= until && (next == timers->end() || it->second.due < next->second.due)) next = it;
      if (next == timers->end()) break;
      *now = next->second.due;
      auto action = next->second.action;
      if (next->second.repeat) next->second.due += next->second.interval;
      else timers->erase(next);
      action();
    }
    *now = until;
  }
  size_t pending() const { return timers->size(); }

  // Shared with the test's handle after the store took the timers.
  std::shared_ptr<std::map<Token, Timer>> timers = std::make_shared<std::map<Token, Timer>>();
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);

 private:
  Token add(int ms, bool repeat, std::function<void()> action) {
    (*timers)[++*last_] = Timer{*now + ms, ms, repeat, std::move(action)};
    return *last_;
  }
  std::shared_ptr<Token> last_ = std::make_shared<Token>(0);
};

template <class Record>
nlohmann::ordered_json jsonOf(const Record& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  record.writeTo(j);
  return j;
}
template <class Record>
std::string jsonList(const std::vector<Record>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Record& r : records) list.push_back(jsonOf(r));
  return list.dump();
}

// A number answered (a port, a count, a status code), with the last error it sets.
inline glue_fake::Answer numberAnswer(int32_t code, const char* error = nullptr) {
  glue_fake::Answer a;
  a.code = code;
  if (error) a.error = std::string(error);
  return a;
}

inline GS::Integration integration(std::string id, std::string name, std::string slug) {
  GS::Integration i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.slug = std::move(slug);
  i.created_at = "2026-01-01T00:00:00Z";
  return i;
}

inline GS::RecommendedMcp catalogEntry(std::string id, std::string name, bool recommended = true, int64_t ordering = 0) {
  GS::RecommendedMcp e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.transport_type = "stdio";
  e.recommended = recommended;
  e.ordering = ordering;
  return e;
}

inline GS::RegistryEntry registryEntry(std::string name, std::optional<std::string> title = {}) {
  GS::RegistryEntry e;
  e.name = std::move(name);
  e.title = std::move(title);
  e.cached_at = "2026-01-01T00:00:00Z";
  return e;
}

class IntegrationsTest : public facade_test::FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // A custom add remembers its launch in the user defaults and reads the keychain: both stand-ins.
    ASSERT_TRUE(config_.isValid());
    ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
    ::setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
    auto owned = std::make_unique<ManualTimers>();
    clock = owned->now;
    timers = owned->timers;
    manual = owned.get();
    store = std::make_unique<IntegrationsSectionStore>(std::move(owned));
  }
  void TearDown() override {
    settle();
    store.reset();
    FacadeTest::TearDown();
  }
  QTemporaryDir config_;
  // Every worker done and its reply applied.
  static void settle() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  static std::vector<std::string> functions() {
    std::vector<std::string> out;
    for (const auto& c : glue_fake::calls()) out.push_back(c.function);
    return out;
  }

  std::shared_ptr<int64_t> clock;
  std::shared_ptr<std::map<kivo::SectionClock::Token, ManualTimers::Timer>> timers;
  ManualTimers* manual = nullptr;  // owned by the store
  std::unique_ptr<IntegrationsSectionStore> store;
};

}  // namespace integrations_test
