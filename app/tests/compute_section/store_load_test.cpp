// Loading the Compute section: what the state holds after a load over the catalog's edge cases, the
// order of the core's calls, and a superseded load's reply dropped.
#include "compute_support.hpp"

namespace compute_test {
namespace {

using kivo::attic::compute::ComputeAPIFormat;

// With nothing listed, the selections are empty strings and the card and engine are empty maps.
// The access modes are asked for per provider, so that call is absent here, while the key
// providers are still read.
TEST_F(ComputeTest, EmptyCatalog) {
  load();
  EXPECT_TRUE(state().cloudProviders.empty());
  EXPECT_EQ(state().selectedCloudProviderId, "");
  EXPECT_EQ(state().selectedEngineTabId, "");
  EXPECT_TRUE(store.cloudCard().isEmpty());
  EXPECT_TRUE(store.engine().isEmpty());
  EXPECT_EQ(calledFunctions(), (std::vector<std::string>{"glue_list_compute_providers(local)",
                                                         "glue_list_compute_providers(cloud)", "glue_list_compute_targets",
                                                         "glue_get_api_key_providers"}));
}

// A repeated id is kept at its first place. The second "openai" comes after "anthropic", so
// dropping only neighbouring repeats would not be enough.
TEST_F(ComputeTest, DuplicatesListedOnceAndCallOrder) {
  Catalog c;
  c.local = {provider("ollama", "local"), provider("ollama", "local")};
  c.cloud = {provider("openai", "cloud"), provider("anthropic", "cloud"), provider("openai", "cloud")};
  c.modes["openai"] = {mode("openai-key", "openai")};
  setCatalog(c);
  load();
  ASSERT_EQ(state().localProviders.size(), 1u);
  ASSERT_EQ(state().cloudProviders.size(), 2u);
  EXPECT_EQ(state().selectedCloudProviderId, "openai");
  EXPECT_EQ(state().selectedEngineTabId, "ollama");
  // The order is fixed: both provider lists, the targets, the modes once per distinct provider
  // with the engines first, and the key providers last. SupersededLoadIsDropped relies on that
  // last place.
  EXPECT_EQ(calledFunctions(),
            (std::vector<std::string>{"glue_list_compute_providers(local)", "glue_list_compute_providers(cloud)",
                                      "glue_list_compute_targets", "glue_list_access_modes(ollama)",
                                      "glue_list_access_modes(openai)", "glue_list_access_modes(anthropic)",
                                      "glue_get_api_key_providers"}));
  // Every provider has a modes entry, empty ones included; every engine has its settings.
  EXPECT_TRUE(state().accessModesByProvider.contains("anthropic"));
  EXPECT_TRUE(state().accessModesByProvider.contains("ollama"));
  // This engine has no modes, yet it gets its entries, so a lookup by its id finds something.
  EXPECT_TRUE(state().engineEndpointByProvider.contains("ollama"));
  EXPECT_TRUE(state().engineHealthCheckByProvider.contains("ollama"));
}

TEST_F(ComputeTest, OpenProviderLeavesTheCatalog) {
  Catalog c;
  c.cloud = {provider("a", "cloud"), provider("b", "cloud")};
  c.local = {provider("e1", "local"), provider("e2", "local")};
  setCatalog(c);
  load();
  // The second of each list is chosen, because the first is also the fallback and would not show
  // whether the choice was kept.
  store.selectCloudProvider("b");
  store.selectEngineTab("e2");
  load();
  EXPECT_EQ(state().selectedCloudProviderId, "b");  // still listed: kept
  EXPECT_EQ(state().selectedEngineTabId, "e2");
  // Both open entries are gone from the new lists, so the load falls back to the first ones left.
  c.cloud = {provider("a", "cloud")};
  c.local = {provider("e1", "local")};
  setCatalog(c);
  load();
  EXPECT_EQ(state().selectedCloudProviderId, "a");
  EXPECT_EQ(state().selectedEngineTabId, "e1");
}

TEST_F(ComputeTest, ChosenModeFollowsTheCoreThenTheUser) {
  Catalog c;
  // The third argument is the core's active mode: "gone" names no mode of "a", "b2" is the second
  // mode of "b", and "n" has neither an active mode nor any modes.
  c.cloud = {provider("a", "cloud", "gone"), provider("b", "cloud", "b2"), provider("n", "cloud")};
  c.modes["a"] = {mode("a1", "a"), mode("a2", "a")};
  c.modes["b"] = {mode("b1", "b"), mode("b2", "b", {{"description", "Through the gateway"}})};
  setCatalog(c);
  load();
  EXPECT_EQ(state().selectedCloudModeByProvider.at("a"), "a1");  // unknown active mode: the first
  EXPECT_EQ(state().selectedCloudModeByProvider.at("b"), "b2");
  EXPECT_FALSE(state().selectedCloudModeByProvider.contains("n"));  // no modes: no entry
  store.selectCloudProvider("b");
  EXPECT_EQ(store.cloudCard()["modeDescription"].toString(), "Through the gateway");
  EXPECT_EQ(store.cloudCard()["modes"].toList().size(), 2);
  // A choice the view holds wins over the core's active mode while it is still a mode.
  glue_fake::script("glue_set_active_access_mode", {});
  act([&] { store.setActiveAccessMode("b", "b1"); });
  // The catalog still names "b2" as active, since the scripted reply didn't change it. Finding
  // "b1" after this load therefore shows that the view's choice was kept.
  load();
  EXPECT_EQ(state().selectedCloudModeByProvider.at("b"), "b1");
}

// Three sources of a card's values: a provider with one mode, one without modes that the key
// providers list, and one that neither knows, which gets the defaults.
TEST_F(ComputeTest, CardArgumentsForOneModeAndForNone) {
  Catalog c;
  c.cloud = {provider("one", "cloud"), provider("none", "cloud"), provider("bare", "cloud")};
  c.modes["one"] = {mode("one-key", "one", {{"api_format", "responses"}, {"credential_placeholder", ""}})};
  c.keyProviders = {{{"provider", "none"}, {"api_format", "messages"}}};
  setCatalog(c);
  load();
  // The card is a map held by value, so it has to be fetched again after each selection.
  QVariantMap card = store.cloudCard();
  EXPECT_EQ(card["credentialKey"], "one-key");
  // The identity joins the provider's id and the mode's: "one" and "one-key" give "one-one-key".
  // Without a mode the second part is "default", and the key goes under the provider's own id.
  EXPECT_EQ(card["identity"], "one-one-key");
  EXPECT_EQ(card["apiFormat"], "responses");
  EXPECT_EQ(card["placeholder"], "");  // the mode's own prompt, even empty
  EXPECT_EQ(card["description"], "Cloud inference via P one");
  EXPECT_EQ(card["modes"].toList().size(), 1);
  store.selectCloudProvider("none");
  card = store.cloudCard();
  EXPECT_EQ(card["credentialKey"], "none");
  EXPECT_EQ(card["identity"], "none-default");
  EXPECT_EQ(card["apiFormat"], "messages");
  EXPECT_EQ(card["placeholder"], "API key...");
  store.selectCloudProvider("bare");
  EXPECT_EQ(store.cloudCard()["apiFormat"], "chat_completions");
}

// A provider counts as configured when a key is stored under any of its modes or under its own id.
// The keys are set before load(), which is when the marks are worked out.
TEST_F(ComputeTest, KeyUnderAnyModeMarksTheProviderConfigured) {
  Catalog c;
  c.cloud = {provider("a", "cloud"), provider("b", "cloud"), provider("c", "cloud")};
  c.modes["a"] = {mode("a1", "a"), mode("a2", "a")};
  setCatalog(c);
  ASSERT_TRUE(kivo::KeychainService::setCredential("a2", "k"));  // not the chosen mode
  ASSERT_TRUE(kivo::KeychainService::setCredential("b", "k"));   // under the provider's id
  // This name is neither a provider nor a mode in the catalog, so it must add nothing to the set.
  ASSERT_TRUE(kivo::KeychainService::setCredential("elsewhere", "k"));
  load();
  EXPECT_EQ(state().configuredCloudProviders, (std::set<std::string>{"a", "b"}));
  const auto tabs = store.cloudTabs();
  EXPECT_TRUE(tabs[0].toMap()["configured"].toBool());
  EXPECT_FALSE(tabs[2].toMap()["configured"].toBool());
  // An unreachable keychain marks nothing.
  keychain->set_unavailable("locked");
  // The set is made anew by each load: "a" and "b" were marked a moment ago and lose their marks.
  load();
  EXPECT_TRUE(state().configuredCloudProviders.empty());
}

TEST_F(ComputeTest, EngineFieldsFromTargetsModesAndEdits) {
  Catalog c;
  c.local = {provider("ollama", "local"), provider("lm", "local")};
  c.modes["ollama"] = {mode("o1", "ollama", {{"default_base_url", "http://127.0.0.1"}, {"default_port", 11434},
                                             {"detection_strategy", "http_get:/api/tags"}, {"api_format", "Responses"}})};
  // This strategy isn't an HTTP one, so the engine gets an empty health check path.
  c.modes["lm"] = {mode("l1", "lm", {{"detection_strategy", "process:lm"}})};
  setCatalog(c);
  load();
  EXPECT_EQ(state().engineEndpointByProvider.at("ollama"), "http://127.0.0.1:11434");
  EXPECT_EQ(state().engineHealthCheckByProvider.at("ollama"), "/api/tags");
  EXPECT_EQ(state().engineHealthCheckByProvider.at("lm"), "");
  EXPECT_EQ(state().engineAPIFormatByProvider.at("ollama"), ComputeAPIFormat::Responses);
  // Edits survive a load without a target...
  store.setEngineEndpoint("ollama", "http://gpu:1");
  store.setEngineEndpoint("lm", "edited");
  store.setEngineHealthCheck("ollama", "");
  load();
  EXPECT_EQ(state().engineEndpointByProvider.at("ollama"), "http://gpu:1");
  EXPECT_EQ(store.engine()["healthCheck"], "");  // cleared stays cleared
  // ...and a target of the engine (the first listed of two) rewrites its endpoint.
  c.targets = {target("t-new", "o1", {{"base_url", "http://10.0.0.2"}, {"port", 9000}}),
               target("t-old", "o1", {{"base_url", "http://10.0.0.1"}, {"port", 8000}})};
  setCatalog(c);
  load();
  EXPECT_EQ(state().engineEndpointByProvider.at("ollama"), "http://10.0.0.2:9000");
  EXPECT_EQ(state().engineEndpointByProvider.at("lm"), "edited");
  // Asserted before the next line reads the id through the result, which is empty for an engine
  // without a target.
  ASSERT_TRUE(kivo::attic::compute::targetForProvider(state(), "ollama"));
  EXPECT_EQ(kivo::attic::compute::targetForProvider(state(), "ollama")->id, "t-new");
  EXPECT_FALSE(kivo::attic::compute::targetForProvider(state(), "lm"));
  EXPECT_TRUE(store.engineTabs()[0].toMap()["configured"].toBool());
}

TEST_F(ComputeTest, EngineWithoutModesOffersEveryFormat) {
  Catalog c;
  c.local = {provider("x", "local")};
  // The target names "x", the provider's id, as its mode. Targets are matched by the engine's
  // modes, not by its id, so the engine isn't connected.
  c.targets = {target("t", "x")};  // no mode of the engine matches anything
  setCatalog(c);
  load();
  const QVariantMap e = store.engine();
  EXPECT_FALSE(e["connected"].toBool());
  EXPECT_EQ(e["description"], "Local inference engine");
  QStringList labels;
  for (const auto& f : e["formats"].toList()) labels << f.toMap()["label"].toString();
  // The order is part of the check, as the formats are offered in it.
  EXPECT_EQ(labels, (QStringList{"Responses", "Chat Completions", "Messages", "Generate Content"}));
  EXPECT_EQ(e["endpoint"], "");
}

// Two loads overlap: the first is held after reading the old catalog, the second finishes, and
// then the first is let go. Its late reply must change nothing.
TEST_F(ComputeTest, SupersededLoadIsDropped) {
  Catalog a;
  a.cloud = {provider("old", "cloud")};
  setCatalog(a);
  kivo_test::Gate gate;
  // Both loads may reach the hook at once, hence the atomic. It can't be copied, so the hook holds
  // it through a shared pointer.
  auto first = std::make_shared<std::atomic<int>>(0);
  glue_fake::on_call("glue_get_api_key_providers", [&gate, first] {
    // The first caller sees 0 and waits at the gate; the second sees 1 and passes.
    if ((*first)++ == 0) gate.wait();
  });
  store.loadAll();
  // Without this wait the new catalog could be set before the first load had read the old one, and
  // both loads would bring "new".
  gate.waitForCaller();  // the first load has read the old catalog and waits
  Catalog b;
  b.cloud = {provider("new", "cloud")};
  setCatalog(b);
  store.loadAll();
  // The first load is still held here, so loading() has to follow the newest load alone, or this
  // would time out.
  ASSERT_TRUE(kivo_test::waitFor([&] { return !store.loading(); }));
  EXPECT_EQ(state().cloudProviders.at(0).id, "new");
  gate.open();
  // Gives the first load time to finish, so that the check below comes after its reply and not
  // before it.
  settle();
  EXPECT_EQ(state().cloudProviders.at(0).id, "new");
  EXPECT_FALSE(store.loading());
}

}  // namespace
}  // namespace compute_test
