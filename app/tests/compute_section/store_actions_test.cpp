// The Compute section's actions on the stand-in core: the access-mode choice and a local engine's
// Connect, Stop, Restart and Test, with the core's failures scripted.
#include "compute_support.hpp"

namespace compute_test {
namespace {

using facade_test::answer;

// Each test starts with a loaded store over two engines, one with an access mode and one without,
// and a cloud provider with two modes. A test sets the fake's reply, runs an action, then checks
// the store's message, its card or engine, and the calls the fake recorded.
class ComputeActions : public ComputeTest {
 protected:
  void SetUp() override {
    ComputeTest::SetUp();
    // "ollama" is listed first, so it is the engine the store opens, and store.engine() speaks of
    // it in these tests. "bare" gets no entry in modes, which is what makes its connect refuse.
    c.local = {provider("ollama", "local"), provider("bare", "local")};
    c.cloud = {provider("gw", "cloud")};
    // The format is spelled "Chat-Completions" here but "chat_completions" among the supported
    // ones. The configs and tests sent later must carry the second spelling, which shows that the
    // store normalises it.
    c.modes["ollama"] = {mode("o1", "ollama", {{"default_base_url", "http://127.0.0.1"}, {"default_port", 11434},
                                               {"supported_formats", R"(["chat_completions","responses"])"},
                                               {"api_format", "Chat-Completions"}})};
    // Neither mode is named as active, so the load chooses the first, g1. The mode test needs g2
    // to differ from that.
    c.modes["gw"] = {mode("g1", "gw"), mode("g2", "gw")};
    setCatalog(c);
    load();
  }
  // The stand-in creates targets into the catalog (and fails when scripted to).
  void createsTargets() {
    // The reply is worked out when the call comes, so the listing read after a connect already
    // holds the new target.
    glue_fake::respond("glue_create_compute_target", [this](const auto& args) {
      const json config = json::parse(args[0].value_or("{}"));
      // The call arrives on another thread than the test's, and both use the catalog, so it is
      // changed only under the lock.
      std::lock_guard lock(mutex);
      // The id comes from the list's length: an empty list gives "t1". After a restart has deleted
      // "t1" the list is empty again and the new target is "t1" too, so the id can't tell the two
      // apart.
      json t = target("t" + std::to_string(catalog.targets.size() + 1), config.value("access_mode_id", ""));
      if (config.contains("base_url")) t["base_url"] = config["base_url"];
      if (config.contains("port")) t["port"] = config["port"];
      // Newest first, because the store takes the first listed target of an engine as its own.
      catalog.targets.insert(catalog.targets.begin(), t);
      return answer(t.dump());
    });
  }
  // Gives the config sent by the i-th create call, counted from 0. at() and value() throw when
  // there was no such call or argument, so the test fails there instead of reading something
  // undefined.
  json createdConfig(size_t i = 0) const {
    return json::parse(glue_fake::calls_of("glue_create_compute_target").at(i).args[0].value());
  }
  // Compared before and after an action, this count tells whether the store read the targets
  // again.
  size_t listings() const { return glue_fake::calls_of("glue_list_compute_targets").size(); }

  // The catalog as SetUp built it, without targets. The fake's creates and deletes change the base
  // fixture's catalog, not this one, so a test can copy it or set it again to return to a known
  // state.
  Catalog c;
};

TEST_F(ComputeActions, ModeChoiceStoredOrRestored) {
  // A false flag is the core's refusal. The card must then still show g1, though g2 was asked for.
  glue_fake::script("glue_set_active_access_mode", {.flag = false, .error = std::string("Unknown mode g2")});
  act([&] { store.setActiveAccessMode("gw", "g2"); });
  EXPECT_EQ(store.cloudCard()["selectedModeId"], "g1");
  EXPECT_EQ(store.statusMessage(), "Unknown mode g2");
  // The same refusal without an error text: the store falls back on its own sentence.
  glue_fake::script("glue_set_active_access_mode", {.flag = false});
  act([&] { store.setActiveAccessMode("gw", "g2"); });
  EXPECT_EQ(store.statusMessage(), "Failed to set active access mode.");
  // A default answer counts as success. The choice now moves to g2, the key is looked up under g2,
  // and the earlier failure's message is cleared.
  glue_fake::script("glue_set_active_access_mode", {});
  act([&] { store.setActiveAccessMode("gw", "g2"); });
  EXPECT_EQ(store.cloudCard()["selectedModeId"], "g2");
  EXPECT_EQ(store.cloudCard()["credentialKey"], "g2");
  EXPECT_EQ(store.statusMessage(), "");
  const auto call = glue_fake::calls_of("glue_set_active_access_mode").back();
  EXPECT_EQ(call.args, (std::vector<std::optional<std::string>>{"gw", "g2"}));
  EXPECT_NE(call.thread, std::this_thread::get_id());
}

// The cloud card names the address its requests go to, from the base URL as typed.
TEST_F(ComputeActions, TheCloudCardSaysWhichUrlIsCalled) {
  // This base already has a path, so only "chat/completions" is added, without doubling the slash.
  // The bare host and port below gets "/v1" put in as well.
  store.setCloudEndpoint("gw", "https://generativelanguage.googleapis.com/v1beta/openai/");
  EXPECT_EQ(store.cloudCard()["requestUrl"], "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions");
  store.setCloudEndpoint("gw", "http://127.0.0.1:8080");
  EXPECT_EQ(store.cloudCard()["requestUrl"], "http://127.0.0.1:8080/v1/chat/completions");
  store.setCloudEndpoint("gw", "");
  EXPECT_EQ(store.cloudCard()["requestUrl"], "");
}

// The refusal comes within the call itself, before any work starts, so the test reads the message
// without settling first.
TEST_F(ComputeActions, ConnectWithoutAccessModeSendsNothing) {
  store.connectLocalProvider("bare");
  EXPECT_EQ(store.statusMessage(), "No access mode configured for P bare.");
  EXPECT_FALSE(store.busy());
  EXPECT_TRUE(glue_fake::calls_of("glue_create_compute_target").empty());
}

TEST_F(ComputeActions, ConnectCreatesTheTargetAndStopDeletesIt) {
  createsTargets();
  // The spaces are trimmed and the text is split at the port: "gpu-box" and 8080 replace the
  // mode's default address and 11434.
  store.setEngineEndpoint("ollama", " gpu-box:8080 ");
  store.setEngineStartHook("ollama", " ollama serve ");
  store.connectLocalProvider("ollama");
  // Read before settle(): the connect returns while its work is still pending, and the store must
  // say so at once.
  EXPECT_TRUE(store.busy());
  settle();
  EXPECT_FALSE(store.busy());
  // The whole object is compared after parsing, so key order doesn't matter, but an extra or
  // absent field fails the test.
  EXPECT_EQ(createdConfig(), json::parse(R"({"name":"P ollama Local","api_format":"chat_completions","access_mode_id":"o1",
      "base_url":"gpu-box","port":8080,"auth_type":"none","start_hook":"ollama serve","trust_tier":"local",
      "status":"connected"})"));
  EXPECT_EQ(store.statusMessage(), "");
  EXPECT_TRUE(store.engine()["connected"].toBool());
  EXPECT_NE(glue_fake::calls_of("glue_create_compute_target")[0].thread, std::this_thread::get_id());

  // The fake empties the list as it answers, so the read that follows the delete finds no target
  // and the engine shows as not connected.
  glue_fake::respond("glue_delete_compute_target", [this](const auto&) {
    std::lock_guard lock(mutex);
    catalog.targets = json::array();
    return glue_fake::Answer{};
  });
  act([&] { store.disconnectLocalProvider("ollama"); });
  EXPECT_EQ(glue_fake::calls_of("glue_delete_compute_target")[0].args[0], "t1");
  EXPECT_FALSE(store.engine()["connected"].toBool());
}

TEST_F(ComputeActions, FailedActionsShowTheCoreErrorOrTheirOwnText) {
  // Each row makes one core function fail. withTarget says whether the engine starts out
  // connected, and also whether it must still be connected afterwards, since a failed action
  // changes nothing.
  struct Case {
    const char* function;
    std::optional<std::string> error;
    std::function<void(kivo::attic::ComputeSectionStore&)> action;
    const char* message;
    bool withTarget;
  } const cases[] = {
      {"glue_create_compute_target", "Create compute target error: disk full",
       [](auto& s) { s.connectLocalProvider("ollama"); }, "Create compute target error: disk full", false},
      {"glue_create_compute_target", std::nullopt, [](auto& s) { s.connectLocalProvider("ollama"); },
       "Failed to connect local provider.", false},
      {"glue_delete_compute_target", "Delete compute target error: no such target",
       [](auto& s) { s.disconnectLocalProvider("ollama"); }, "Delete compute target error: no such target", true},
      {"glue_delete_compute_target", std::nullopt, [](auto& s) { s.disconnectLocalProvider("ollama"); },
       "Failed to disconnect local provider.", true},
      {"glue_delete_compute_target", "Delete compute target error: busy", [](auto& s) { s.restartLocalProvider("ollama"); },
       "Delete compute target error: busy", true},
      {"glue_delete_compute_target", std::nullopt, [](auto& s) { s.restartLocalProvider("ollama"); },
       "Failed to restart local provider.", true},
  };
  for (const auto& k : cases) {
    Catalog withTarget = c;
    if (k.withTarget) withTarget.targets = {target("old", "o1")};
    setCatalog(withTarget);
    load();
    // Taken after load(), whose own listing would otherwise be counted as the action's.
    const size_t before = listings();
    // Creating answers with a text and deleting with a flag. Setting both to failure lets one
    // script serve every row.
    glue_fake::script(k.function, {.text = std::nullopt, .flag = false, .error = k.error});
    act([&] { k.action(store); });
    EXPECT_EQ(store.statusMessage(), k.message) << k.message;
    EXPECT_EQ(listings(), before) << "targets were read again after a failure";
    EXPECT_EQ(store.engine()["connected"].toBool(), k.withTarget);
  }
  // The two connect rows make one create call each. The restart rows stop at the failed delete, so
  // a third call would mean that a restart went on to connect beside the old target.
  EXPECT_TRUE(glue_fake::calls_of("glue_create_compute_target").size() == 2u) << "a restart whose delete failed connected";
}

// With no target to delete, a restart skips that step and is a plain connect.
TEST_F(ComputeActions, RestartWithoutTargetConnects) {
  createsTargets();
  act([&] { store.restartLocalProvider("ollama"); });
  EXPECT_TRUE(glue_fake::calls_of("glue_delete_compute_target").empty());
  EXPECT_EQ(glue_fake::calls_of("glue_create_compute_target").size(), 1u);
  EXPECT_TRUE(store.engine()["connected"].toBool());
}

TEST_F(ComputeActions, RestartUsesTheEditedEndpoint) {
  createsTargets();
  act([&] { store.connectLocalProvider("ollama"); });
  glue_fake::respond("glue_delete_compute_target", [this](const auto& args) {
    std::lock_guard lock(mutex);
    auto& t = catalog.targets;
    // Only the target with the given id goes. A wrong id would leave the old one in the list, and
    // the count at the end would be 2.
    t.erase(std::remove_if(t.begin(), t.end(), [&](const json& x) { return x["id"] == args[0].value(); }), t.end());
    return glue_fake::Answer{};
  });
  store.setEngineEndpoint("ollama", "http://10.1.1.1:9999/v1/");
  store.setEngineAPIFormat("ollama", "messages");  // not offered: the first offered format is kept
  act([&] { store.restartLocalProvider("ollama"); });
  EXPECT_EQ(glue_fake::calls_of("glue_delete_compute_target").at(0).args[0], "t1");
  // Index 1 is the restart's create; index 0 was the first connect.
  const json second = createdConfig(1);
  EXPECT_EQ(second["base_url"], "http://10.1.1.1/v1/");
  EXPECT_EQ(second["port"], 9999);
  EXPECT_EQ(second["api_format"], "chat_completions");
  EXPECT_EQ(store.statusMessage(), "");
  EXPECT_EQ(state().targets.size(), 1u);
}

TEST_F(ComputeActions, StopOfATargetDeletedElsewhereKeepsTheList) {
  Catalog withTarget = c;
  withTarget.targets = {target("gone", "o1")};
  setCatalog(withTarget);
  load();
  setCatalog(c);  // deleted by someone else; the view's list is older
  glue_fake::script("glue_delete_compute_target", {.flag = false, .error = std::string("Delete compute target error: not found")});
  act([&] { store.disconnectLocalProvider("ollama"); });
  EXPECT_EQ(store.statusMessage(), "Delete compute target error: not found");
  // The catalog is empty by now, so a count of 1 shows that the failed stop didn't read the list
  // again.
  EXPECT_EQ(state().targets.size(), 1u);
  EXPECT_EQ(glue_fake::calls_of("glue_delete_compute_target").at(0).args[0], "gone");
}

TEST_F(ComputeActions, TestReportsModelsOrTheFailure) {
  // text is the model list as a JSON array, of which only the length is reported. Without a text
  // the test failed, and error gives the cause, or "Unknown error" stands in for it.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> error;
    const char* message;
  } const cases[] = {
      {R"(["a"])", std::nullopt, "P ollama is healthy (1 model)."},
      {R"([])", std::nullopt, "P ollama is healthy (0 models)."},
      {R"(["a","b","c"])", std::nullopt, "P ollama is healthy (3 models)."},
      {std::nullopt, "connection refused", "P ollama test failed: connection refused"},
      {std::nullopt, std::nullopt, "P ollama test failed: Unknown error"},
  };
  for (const auto& k : cases) {
    glue_fake::script("glue_inference_list_models", answer(k.text, 0, k.error));
    // Called without act(), so that the "Testing" message can be seen before settle() lets the
    // result replace it.
    store.testLocalProvider("ollama");
    EXPECT_EQ(store.statusMessage(), "Testing P ollama...");
    settle();
    EXPECT_EQ(store.statusMessage(), k.message);
  }
  // The loaded format (from the registry's text, normalised) is what a test sends.
  EXPECT_EQ(glue_fake::calls_of("glue_inference_list_models").at(0).args,
            (std::vector<std::optional<std::string>>{"ollama", "chat_completions"}));
  // A format chosen by the user is what the next test sends.
  store.setEngineAPIFormat("ollama", "responses");
  glue_fake::script("glue_inference_list_models", answer("[]"));
  act([&] { store.testLocalProvider("ollama"); });
  EXPECT_EQ(glue_fake::calls_of("glue_inference_list_models").back().args[1], "responses");
}

}  // namespace
}  // namespace compute_test
