#pragma once
// A real core on a temporary root with an inference client whose keys come from a test keychain,
// and model agents ("a-ada", "a-bob", moderator "a-mod") answering from the fake model API.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "Services/Glue/Core/Conversations.h"
#include "glue.h"
#include "testing/fake_model_api.hpp"
#include "testing/glue_core_root.hpp"
#include "event_wait.hpp"

namespace party_test {

inline char* keychainGet(const char* key) { return std::strcmp(key, "fake-api") == 0 ? strdup("test-key") : nullptr; }
inline bool keychainSet(const char*, const char*) { return true; }

// Runs the GUI thread's queue until pred holds (a guard against a hang, not a measurement).
template <class P>
bool pumpUntil(P&& pred) {
  kivo_test::waitFor(pred, 60000);
  QCoreApplication::processEvents();
  return pred();
}

// The user's own seat in a conversation ("" when it has none).
inline std::string selfSeat(const std::string& conversation) {
  for (const auto& seat : kivo::GlueService::getConversationParticipants(conversation))
    if (seat.kind == kivo::GlueService::ParticipantKind::self_) return seat.participant_id;
  return {};
}

class PartyCore {
 public:
  // Opens the core; with `agents`, the fake provider, its agents and a session with them seated.
  explicit PartyCore(bool agents = true) {
    if (glue_is_initialized()) {
      skipped = true;
      return;
    }
    api.set_reply([this](const std::string&) {
      std::unique_lock lock(mutex_);
      ++requests_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_; });
      return std::string("hello there");
    });
    EXPECT_EQ(root.open(), HV_SUCCESS);
    glue_inference_init(keychainGet, keychainSet);
    if (!agents) return;
    const std::string base = api.base_url();
    sql("INSERT INTO compute_providers (id, name) VALUES ('fakeprov', 'Fake');"
        "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('fake-api', 'fakeprov', 'api', 'Responses');"
        "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fakeprov';"
        "INSERT INTO agents (id, name, provider_id, backend_model, backend_endpoint) VALUES"
        " ('a-ada', 'Ada', 'fakeprov', 'm1', '" + base + "'), ('a-bob', 'Bob', 'fakeprov', 'm1', '" + base +
        "'), ('a-mod', 'Mod', 'fakeprov', 'm1', '" + base + "');");
  }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.data() / "kivo.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Holds every model answer until released.
  void hold(bool on) {
    {
      std::lock_guard lock(mutex_);
      hold_ = on;
    }
    changed_.notify_all();
  }
  void waitRequests(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_ >= n; });
  }

  ~PartyCore() { hold(false); }

 private:
  // Declared first so they outlive the fake API's replies and the core.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  size_t requests_ = 0;

 public:
  bool skipped = false;
  testing_support::FakeModelApi api;
  testing_support::GlueCoreRoot root;  // closed first: the core stops before the fake API goes
};

}  // namespace party_test
