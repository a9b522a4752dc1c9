// Model resolution, scheduling, download and activation against the fake engine and a loopback
// model hub.
#include <fmt/core.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../engine/fake_engine.hpp"
#include "ambrel/client/client.hpp"
#include "ambrel/model/registry.hpp"
#include "ambrel/model/resolver.hpp"
#include "testing/fake_backend.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ambrel::model::ModelLoadState;
using ambrel::model::ModelRegistry;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

fs::path model_folder(const fs::path& root, const std::string& name, const std::string& config = R"({"model_type":"llama"})") {
  fs::create_directories(root / name);
  std::ofstream(root / name / "config.json") << config;
  return root / name;
}

// A fake engine whose load_model answer the test sets, a registry and a connected client.
struct EngineSetup {
  testing_support::TempDir dir;
  nlohmann::json script;
  std::unique_ptr<engine_test::FakeEngine> engine;
  std::shared_ptr<ModelRegistry> registry;
  std::optional<ambrel::client::Client> client;

  explicit EngineSetup(nlohmann::json s, ambrel::model::RegistryOptions ro = {}, ambrel::client::ClientOptions co = {}) : script(std::move(s)) {
    script["command_log"] = (dir / "commands.log").string();
    script["batch_log"] = (dir / "batches.log").string();
    engine = std::make_unique<engine_test::FakeEngine>(script);
    engine->connect()->disconnect();  // the engine listens
    if (ro.hub.cache_dir.empty()) ro.hub.cache_dir = dir / "hubstore";
    registry = *ModelRegistry::create(ro);
    co.ipc.dial_timeout = 5000ms;
    auto c = ambrel::client::Client::connect(registry, co);
    EXPECT_TRUE(c.has_value());
    client.emplace(std::move(*c));
  }
  void rescript(const nlohmann::json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) script[it.key()] = it.value();
    std::ofstream(engine->root() / "script.json") << script.dump();
  }
  std::vector<std::string> commands() const { return lines_of(dir / "commands.log"); }
};

std::vector<ambrel::error::Result<ambrel::model::ModelInfo>> load_concurrently(ModelRegistry& r, const std::string& id, int n) {
  std::vector<ambrel::error::Result<ambrel::model::ModelInfo>> out(n, std::unexpected(ambrel::error::Error(ambrel::error::Kind::Other, {"unset"})));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { out[i] = r.ensure_loaded(id); });
  for (auto& t : threads) t.join();
  return out;
}

TEST(Activation, EachReplyKindReachesEveryWaiterWithOneLoadCommand) {
  struct Case {
    nlohmann::json script;
    bool ok;
    std::string activator_text;  // one request gets it
    std::string waiter_text;     // every other request gets it
  };
  const std::vector<Case> cases = {
      {{{"load_model", "ok"}, {"load_capabilities", {{"vision", {5}}}}}, true, "", ""},
      {{{"load_model", "accepted"}, {"load_capabilities", {{"vision", 5}}}}, true, "", ""},
      {{{"load_model", "rejected"}, {"load_message", "no memory"}},
       false,
       "Model not ready: Engine rejected load_model for '{ID}': no memory",
       "Model not ready: Engine rejected load_model: no memory"},
      {{{"load_model", "silent"}},
       false,
       "Model not ready: Failed to send load_model command: NNG error: Timed out",
       "Model not ready: Failed to send load_model command: NNG error: Timed out"},
  };
  for (const auto& c : cases) {
    ambrel::model::RegistryOptions ro;
    ro.load_timeout = 400ms;
    EngineSetup s(c.script, ro);
    const std::string id = model_folder(s.dir.path(), "m").string();
    auto results = load_concurrently(*s.registry, id, 8);
    auto replace_id = [&](std::string t) {
      if (auto p = t.find("{ID}"); p != std::string::npos) t.replace(p, 4, id);
      return t;
    };
    int activator = 0;
    for (const auto& r : results) {
      ASSERT_EQ(r.has_value(), c.ok) << c.script.dump() << (r ? "" : r.error().display());
      if (c.ok) {
        ASSERT_TRUE(r->capabilities);
        EXPECT_EQ(*r->capabilities, (ambrel::model::CapabilityMap{{"vision", {5}}}));
        EXPECT_EQ(r->model_path, id);
      } else if (r.error().display() == replace_id(c.activator_text)) {
        ++activator;
      } else {
        EXPECT_EQ(r.error().display(), c.waiter_text);
      }
    }
    if (!c.ok) {
      EXPECT_GE(activator, 1) << c.script.dump();
    }
    const auto cmds = s.commands();
    // Requests that arrive after a failure try again (a FAILED model is scheduled afresh), so only
    // a success is bound to exactly one command.
    if (c.ok) {
      ASSERT_EQ(cmds.size(), 1u) << c.script.dump();
    }
    ASSERT_GE(cmds.size(), 1u);
    // The engine sees the members in their fixed order.
    EXPECT_EQ(cmds[0], R"({"type":"load_model","requested_id":")" + id + R"(","canonical_id":"m","model_path":")" + id +
                           R"(","wait_for_completion":false})");
    EXPECT_EQ(s.registry->state_of("m"), c.ok ? ModelLoadState::READY : ModelLoadState::FAILED);
    if (c.ok) {
      // A READY model asks the engine nothing more.
      ASSERT_TRUE(s.registry->ensure_loaded(id));
      EXPECT_EQ(s.commands().size(), 1u);
    } else {
      // A FAILED model is scheduled and loaded again by the next request.
      s.rescript({{"load_model", "ok"}});
      auto again = s.registry->ensure_loaded(id);
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(s.commands().size(), cmds.size() + 1);
      EXPECT_EQ(s.registry->state_of("m"), ModelLoadState::READY);
    }
  }
}

TEST(Activation, AnAcceptedLoadWithoutItsEventFailsAllWaitersAtTheLimit) {
  ambrel::model::RegistryOptions ro;
  ro.activation_timeout = 400ms;
  EngineSetup s({{"load_model", "accepted"}, {"model_loaded_delay_ms", 60000}}, ro);
  const std::string id = model_folder(s.dir.path(), "m").string();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& r : load_concurrently(*s.registry, id, 4)) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Model not ready: Timed out waiting for model 'm' to load");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(s.registry->state_of("m"), ModelLoadState::FAILED);
}

TEST(Activation, ModelLoadedEventsAndNoIpcClient) {
  auto registry = *ModelRegistry::create({.hub = {.cache_dir = "/nonexistent-hub"}});
  testing_support::TempDir dir;
  const std::string id = model_folder(dir.path(), "Org-Model").string();
  auto r = registry->ensure_loaded(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Model not ready: IPC client not set");
  EXPECT_EQ(registry->state_of("Org-Model"), ModelLoadState::FAILED);
  // An event completes the model whatever its state; aliases find it in any letter case.
  registry->handle_model_loaded({{"model_id", "org-model"}, {"capabilities", {{"a", {1, "x", 2.5, -4}}, {"b", 7}, {"c", true}}}});
  EXPECT_EQ(registry->state_of("Org-Model"), ModelLoadState::READY);
  auto ready = registry->get_if_ready("ORG-MODEL");
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready->capabilities, (ambrel::model::CapabilityMap{{"a", {1, -4}}, {"b", {7}}}));
  registry->handle_model_loaded({{"capabilities", nlohmann::json::object()}});  // no model_id: nothing
  registry->handle_model_loaded({{"model_id", "unknown"}});                     // no entry: nothing
  EXPECT_FALSE(registry->state_of("unknown"));
  EXPECT_EQ(ModelRegistry::parse_capabilities({{"data", {{"load_model", {{"capabilities", nlohmann::json::object()}}}}}}),
            ambrel::model::CapabilityMap{});
  EXPECT_FALSE(ModelRegistry::parse_capabilities({{"status", "ok"}}));
}

TEST(Activation, ConcurrentRequestsForAHubModelMakeOneDownloadAndOneLoad) {
  // The Hub's answer as the Hugging Face client reads it: the commit and the blob's ETag.
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  testing_support::FakeBackend hub;
  hub.answer("/org/model/resolve/main/config.json",
             {200, R"({"model_type":"llama"})", "application/json", {{"X-Repo-Commit", commit}, {"ETag", "\"c0nf1g\""}}});
  hub.answer("/org/model/resolve/main/tokenizer.json",
             {200, "{}", "application/json", {{"X-Repo-Commit", commit}, {"ETag", "\"t0k3n\""}}});
  ambrel::model::RegistryOptions ro;
  ro.hub.endpoint = hub.base_url();
  ro.hub.offline = false;
  EngineSetup s({{"load_model", "ok"}}, ro);
  for (const auto& r : load_concurrently(*s.registry, "org/model", 16)) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->canonical_id, "org/model");
    EXPECT_EQ(r->model_path, (s.dir / "hubstore/models--org--model/snapshots" / commit).string());
  }
  auto gets = [&](std::string_view path) {
    size_t n = 0;
    for (const auto& q : hub.requests_to(path)) n += q.method == "GET";
    return n;
  };
  EXPECT_EQ(gets("/org/model/resolve/main/config.json"), 1u);
  EXPECT_EQ(gets("/org/model/resolve/main/tokenizer.json"), 1u);
  EXPECT_EQ(s.commands().size(), 1u);
  EXPECT_TRUE(fs::is_symlink(s.dir / "hubstore/models--org--model/snapshots" / commit / "tokenizer.json"));
  EXPECT_EQ(base::read_file(s.dir / "hubstore/models--org--model/blobs/t0k3n").value_or(""), "{}");

  // Ids that could climb out of the cache never reach the hub or the disk.
  hub.clear_requests();
  for (const std::string bad : {"org/../../x", "a/b/c", "-rf/x", "org/na me"}) {
    auto r = s.registry->ensure_loaded(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(),
              "Model not ready: Failed to download model '" + bad + "': Invalid repository id: " + bad);
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST(Resolver, IdentifiersConfigsAndTheCache) {
  testing_support::TempDir dir;
  auto resolver = *ambrel::model::ModelResolver::create({.endpoint = "http://127.0.0.1:9", .cache_dir = dir / "hub"});
  struct Case {
    std::string config;
    std::string canonical;
    std::optional<std::string> repo;
    std::map<std::string, std::string> metadata;
  };
  const std::vector<Case> cases = {
      {R"({"_name_or_path":"org/name","model_type":"llama","hidden_size":4096,"architecture":["A","B"],"quantization_config":{"bits":4}})",
       "org/name", "org/name", {{"model_type", "llama"}, {"hidden_size", "4096"}, {"architecture", R"(["A","B"])"}, {"quantization_bits", "4"}}},
      {R"({"_name_or_path":"","model_id":""})", "", std::nullopt, {}},
      {R"({"_name_or_path":""})", "m2", std::nullopt, {}},
      {R"({"_name_or_path":"/abs/path","original_repo":"a/b","model_type":null})", "/abs/path", std::nullopt, {}},
      {R"({"original_repo":"a/b","quantization":{"num_bits":8}})", "m4", "a/b", {{"quantization_bits", "8"}}},
      {R"({"quantization_config":{"bits":4.0}})", "m5", std::nullopt, {}},
      {R"([1,2])", "m6", std::nullopt, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto folder = model_folder(dir.path(), fmt::format("m{}", i), cases[i].config);
    auto r = resolver.resolve("  " + folder.string() + " ");
    ASSERT_TRUE(r) << i << " " << r.error().display();
    EXPECT_EQ(r->canonical_id, cases[i].canonical) << i;
    EXPECT_EQ(r->hf_repo, cases[i].repo) << i;
    EXPECT_EQ(r->metadata, cases[i].metadata) << i;
    EXPECT_EQ(r->source, "local");
    EXPECT_EQ(r->model_path, folder);
  }
  // Cached by the trimmed, lower-cased id: the folder is not looked at again.
  const auto folder = model_folder(dir.path(), "Cased");
  ASSERT_TRUE(resolver.resolve(folder.string()));
  fs::remove_all(folder);
  auto cached = resolver.resolve(fmt::format(" {}", (dir / "cased").string()));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->canonical_id, "Cased");

  struct Bad {
    std::string id;
    std::string message;
  };
  fs::create_directories(dir / "empty");
  const std::vector<Bad> bad = {
      {" \t ", "Model identifier cannot be empty"},
      {(dir / "empty").string(), "Model directory '" + (dir / "empty").string() + "' is missing config.json"},
      {(dir / "m0/config.json").string(),
       "Failed to download model '" + (dir / "m0/config.json").string() + "': Invalid repository id: " + (dir / "m0/config.json").string()},
  };
  for (const auto& b : bad) {
    auto r = resolver.resolve(b.id);
    ASSERT_FALSE(r) << b.id;
    EXPECT_EQ(r.error().display(), b.message);
  }
  EXPECT_EQ(ambrel::model::hub_repo_for("MoonDream3"), "moondream/moondream3-preview");
}

}  // namespace
