// The check of a saved Anthropic key against a loopback stand-in of the API's GET /v1/models,
// written from Anthropic's published API reference (docs.anthropic.com, "List Models" and
// "Errors"): the key in x-api-key, "anthropic-version: 2023-06-01"; a refusal is 401
// (authentication_error) or 403 (permission_error) with {"type":"error","error":{"type","message"}}.
#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <thread>

#include "base/fs.hpp"
#include "core/harness/api_keys.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

using kivo::harness::check_anthropic_key;
using Outcome = kivo::harness::KeyCheck::Outcome;

// Runs a real HTTP server on its own thread, one per instance. The answer depends on the key
// alone, so a test picks an outcome by picking a key. The constructor returns once the server is
// running, and the destructor ends the thread.
class FakeAnthropic {
 public:
  FakeAnthropic() {
    server_.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads through version(), so both take
        // the lock. The inner block releases it before the answer is built.
        std::lock_guard lock(mu_);
        version_ = req.get_header_value("anthropic-version");
      }
      const std::string key = req.get_header_value("x-api-key");
      if (key == "sk-good") {
        res.set_content(R"({"data":[{"type":"model","id":"claude-sonnet-4-5","display_name":"Claude Sonnet 4.5"}],)"
                        R"("has_more":false,"first_id":"claude-sonnet-4-5","last_id":"claude-sonnet-4-5"})",
                        "application/json");
      } else if (key == "sk-forbidden") {
        res.status = 403;
        res.set_content(R"({"type":"error","error":{"type":"permission_error","message":"Your API key does not have permission to use the specified resource."}})",
                        "application/json");
      } else if (key == "sk-busy") {
        res.status = 529;
        res.set_content(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "application/json");
      } else {
        // A request without x-api-key lands here too, since the header then reads as an empty
        // string.
        res.status = 401;
        res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                        "application/json");
      }
    });
    // The system picks a free port, so instances don't collide. Binding comes before the thread
    // starts, because listen_after_bind() needs the bound socket.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeAnthropic() {
    // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread that
    // is still joinable would terminate the program.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string version() {
    std::lock_guard lock(mu_);
    return version_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  // Holds the header of the latest request only; each new request overwrites it.
  std::string version_;
};

TEST(AnthropicKeyCheck, TheApiDecides) {
  FakeAnthropic api;
  const struct {
    const char* key;
    Outcome outcome;
    const char* message;
  } cases[] = {
      {"sk-good", Outcome::accepted, ""},
      {"sk-wrong", Outcome::refused, "invalid x-api-key"},
      {"sk-forbidden", Outcome::refused, "Your API key does not have permission to use the specified resource."},
      // Another failure says nothing about the key.
      {"sk-busy", Outcome::unchecked, "HTTP 529: Overloaded"},
  };
  for (const auto& c : cases) {
    const auto check = check_anthropic_key(c.key, api.base());
    EXPECT_EQ(check.outcome, c.outcome) << c.key;
    // A refusal carries the API's message unchanged, while the 529 gets its status in front:
    // "Overloaded" becomes "HTTP 529: Overloaded".
    EXPECT_EQ(check.message, c.message) << c.key;
  }
  EXPECT_EQ(api.version(), "2023-06-01");
  // A base written with a trailing slash reaches the same address.
  EXPECT_EQ(check_anthropic_key("sk-good", api.base() + "/").outcome, Outcome::accepted);
}

TEST(AnthropicKeyCheck, NoAnswerIsNoRefusal) {
  std::string base;
  {
    // Started and destroyed at once to get a well-formed loopback address whose server is gone.
    FakeAnthropic gone;
    base = gone.base();
  }
  const auto check = check_anthropic_key("sk-good", base);
  EXPECT_EQ(check.outcome, Outcome::unchecked);
  EXPECT_FALSE(check.message.empty());
  // The error text must not repeat the key.
  EXPECT_EQ(check.message.find("sk-good"), std::string::npos);
}

TEST(AnthropicKeyCheck, BaseFromTheEnvironment) {
  testing_support::TempDir config;
  testing_support::ScopedEnv env;
  // A fresh directory keeps the settings of whoever runs the test from deciding the base.
  env.set("CLAUDE_CONFIG_DIR", config.path().c_str());
  env.set("ANTHROPIC_BASE_URL", nullptr);
  EXPECT_EQ(kivo::harness::anthropic_base_url(), "https://api.anthropic.com");
  // The second call must see the new value, so the base can't be cached from the first. Only the
  // string is compared; nothing connects to this port.
  env.set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(kivo::harness::anthropic_base_url(), "http://127.0.0.1:9");
}

// Claude Code's own settings name the base its requests go to, before its environment's: the key
// is checked there.
TEST(AnthropicKeyCheck, BaseFromClaudeCodesSettingsFirst) {
  FakeAnthropic api;
  testing_support::TempDir config;
  testing_support::ScopedEnv env;
  env.set("CLAUDE_CONFIG_DIR", config.path().c_str());
  // Differs from api.base(), so each result shows which source won.
  env.set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
  // Strings rather than literals, because the first row contains a port known only at run time.
  // The other rows (blank, a number, an array for env, no JSON) must all fall back to the
  // environment's base.
  struct Case {
    std::string settings;
    std::string base;
  } cases[] = {
      {R"({"env":{"ANTHROPIC_BASE_URL":")" + api.base() + R"("}})", api.base()},
      {R"({"env":{"ANTHROPIC_BASE_URL":"  "}})", "http://127.0.0.1:9"},
      {R"({"env":{"ANTHROPIC_BASE_URL":7}})", "http://127.0.0.1:9"},
      {R"({"env":[]})", "http://127.0.0.1:9"},
      {"not json", "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    // Each row replaces the same file. A failed write ends the test, as the next check would
    // otherwise read the previous row's settings.
    ASSERT_TRUE(base::write_file_atomic(config / "settings.json", c.settings));
    EXPECT_EQ(kivo::harness::anthropic_base_url(), c.base) << c.settings;
  }
  // With the settings' base, the check reaches the API the program uses.
  ASSERT_TRUE(base::write_file_atomic(config / "settings.json", R"({"env":{"ANTHROPIC_BASE_URL":")" + api.base() + R"("}})"));
  // The environment still names the other port, so acceptance shows that the settings' base was
  // used.
  EXPECT_EQ(check_anthropic_key("sk-good", kivo::harness::anthropic_base_url()).outcome, Outcome::accepted);
}

}  // namespace
