// Harness definitions, configuration files, discovery and program runs on the real core, under a
// temporary home and search path.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include <QJsonDocument>

#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/Harnesses.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Qt/BridgeCommands.h"
#include "../glue_core/roster_core_support.hpp"

namespace {

using namespace kivo::GlueService;
using roster_test::Lines;
namespace fs = std::filesystem;

// The roster tests' core on a temporary root, with the printed lines.
class RealHarness : public roster_test::RealRoster {
 protected:
  // Runs one or more statements over a second connection to the core's own database file, so a
  // test can place rows directly and then read them back through the facade. A failed open ends
  // this helper, not the calling test, because ASSERT only returns from the function it stands in.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((core_.data() / "kivo.db").c_str(), &db), SQLITE_OK);
    // Another connection may hold the lock on the same file; this one then waits up to 10 seconds
    // instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    // EXPECT rather than ASSERT, so a failed statement still reaches the free and the close below.
    // The message pointer stays null on success, which sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  fs::path home() const { return core_.root() / "home"; }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A file with the given mode bits.
  static void file(const fs::path& path, const std::string& text, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes. The explicit chmod also keeps the process umask from altering the
    // requested bits.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
};

// Renders flattened settings as one comparable line of key=value pairs split by spaces: strings
// bare, integers in decimal, everything else as its encoded JSON, or "?" when encoding fails. An
// integer 1 under a.b and a null under n give "a.b=1 n=null"; no entries give an empty string.
std::string shown(const HarnessConfigValues& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    out += (out.empty() ? "" : " ") + key + "=";
    if (const auto* t = value.get<std::string>()) out += *t;
    else if (const auto* i = value.get<int64_t>()) out += std::to_string(*i);
    else out += value.encode().value_or("?");
  }
  return out;
}

TEST_F(RealHarness, DefinitionsSchemaAndConfigurationFiles) {
  // Only 'th' gets a transport row, its format is spelled in capitals, and the settings go in
  // against their position order, so the checks below cover an absent transport, the format's
  // letter case and sorting that does not follow insertion.
  sql("INSERT INTO harnesses (id, name, binary_name, transport, default_args, config_file_path, config_format) VALUES"
      " ('jh', 'Json Harness', 'jh', 'process', '[\"--a\"]', '~/.jh/config.json', 'json'),"
      " ('th', 'Toml Harness', 'th', 'websocket', '[]', '~/.th/config.toml', 'TOML');"
      "INSERT INTO harness_transport_config (id, host, port) VALUES ('th', '127.0.0.1', 4096);"
      "INSERT INTO harness_settings_schema (id, harness_id, key, label, type, options, position) VALUES"
      " ('s2', 'jh', 'model', 'Model', 'enum', '[{\"value\":\"m\",\"label\":\"M\"}]', 2),"
      " ('s1', 'jh', 'a.b', 'A', 'string', NULL, 1);");
  auto all = getAllHarnesses();
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "jh");
  EXPECT_EQ((*all)[0].defaultArgs, std::vector<std::string>{"--a"});
  EXPECT_FALSE((*all)[0].transportConfig);
  ASSERT_TRUE((*all)[1].transportConfig);
  EXPECT_EQ((*all)[1].transportConfig->port, 4096);
  auto schema = getHarnessSettingsSchema("jh");
  ASSERT_TRUE(schema) << schema.error().text();
  ASSERT_EQ(schema->size(), 2u);
  EXPECT_EQ((*schema)[0].key, "a.b");
  ASSERT_TRUE((*schema)[1].options);
  // The options column holds JSON text; it arrives parsed, as a list of objects.
  EXPECT_EQ((*schema)[1].options->at(0).at("label"), "M");
  // The fallback holds one element, so an error fails this check instead of passing for an empty
  // schema.
  EXPECT_TRUE(getHarnessSettingsSchema("th").value_or(std::vector<HarnessSettingSchema>{{}}).empty());

  // No file yet: empty, silently. A write creates the file and its folder.
  EXPECT_EQ(shown(readHarnessConfig("jh").value_or(HarnessConfigValues{{"x", 1}})), "");
  // The value argument is JSON text, so a string needs its own quotes: "x" with quotes stores x,
  // while a bare x is refused below.
  EXPECT_TRUE(writeHarnessConfigSetting("jh", "a.b", R"("x")").value_or(false));
  EXPECT_EQ(shown(readHarnessConfig("jh").value_or(HarnessConfigValues{})), "a.b=x");
  EXPECT_EQ(take_lines(), Lines{});
  const std::string before = read(home() / ".jh/config.json");
  struct Refusal {
    std::string key;
    std::string value;
  };
  // In turn: an empty key, an empty segment between two dots, a value that is not JSON, and a key
  // that would go beneath a.b, which already holds the string x.
  for (const Refusal& r : {Refusal{"", "1"}, Refusal{"a..b", "1"}, Refusal{"a.c", "x"}, Refusal{"a.b.c", "1"}}) {
    EXPECT_FALSE(writeHarnessConfigSetting("jh", r.key, r.value).value_or(false)) << r.key;
    // Taking the lines on each pass ties exactly one printed line to each refused write.
    auto lines = take_lines();
    ASSERT_EQ(lines.size(), 1u) << r.key;
    EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_write_harness_config_setting failed: ")) << lines[0];
  }
  EXPECT_EQ(read(home() / ".jh/config.json"), before);

  // Nested objects flatten; an empty object gives no entry.
  file(home() / ".jh/config.json", R"({"a":{"b":1,"d":[1,"t"]},"c":{},"n":null})", 0644);
  EXPECT_EQ(shown(readHarnessConfig("jh").value_or(HarnessConfigValues{})), R"(a.b=1 a.d=[1,"t"] n=null)");

  // TOML: tables flatten the same way; a null cannot be stored.
  EXPECT_TRUE(writeHarnessConfigSetting("th", "server.port", "8080").value_or(false));
  EXPECT_TRUE(writeHarnessConfigSetting("th", "tags", R"(["a","b"])").value_or(false));
  EXPECT_FALSE(writeHarnessConfigSetting("th", "server.host", "null").value_or(false));
  // The refused null left no server.host entry behind, and the array comes back whole under its
  // own key.
  EXPECT_EQ(shown(readHarnessConfig("th").value_or(HarnessConfigValues{})), R"(server.port=8080 tags=["a","b"])");
  // The dotted key server.port was written as a TOML table, not as a literal key with a dot in it.
  EXPECT_NE(read(home() / ".th/config.toml").find("[server]"), std::string::npos);

  // The configured path: blank clears it, spaces around a path are kept.
  EXPECT_TRUE(setHarnessConfiguredBinaryPath(" /opt/jh ", "jh").value_or(false));
  // The fallback list has one default definition, so indexing [0] stays valid even if the call
  // fails.
  EXPECT_EQ(getAllHarnesses().value_or(std::vector<HarnessDefinition>{{}})[0].configuredBinaryPath, " /opt/jh ");
  EXPECT_TRUE(setHarnessConfiguredBinaryPath(" \n", "jh").value_or(false));
  EXPECT_EQ(getAllHarnesses().value_or(std::vector<HarnessDefinition>{{}})[0].configuredBinaryPath, std::nullopt);
  // Drops whatever the writes above printed, the refused null included, so the count below covers
  // only the unknown harness.
  take_lines();
  // An unknown harness is an error with a line, unlike a known harness whose file does not exist
  // yet.
  EXPECT_FALSE(readHarnessConfig("ghost"));
  auto lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] glue_read_harness_config failed: ")) << lines[0];
}

TEST_F(RealHarness, DiscoveryOnATemporarySearchPath) {
  const fs::path bin = core_.root() / "bin";
  file(bin / "claude", "#!/bin/sh\n", 0755);
  file(bin / "plain", "#!/bin/sh\n", 0644);
  fs::create_directories(bin / "folder");
  file(home() / ".local/bin/claude", "#!/bin/sh\n", 0700);
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);

  const std::string own = (home() / ".local/bin/claude").string();
  // Of the four extra candidates only the first is an executable regular file; the file with mode
  // 0644, the folder and the missing path drop out. The remaining candidate comes before the match
  // from the search path.
  auto claude = discoverBinary("claude", {"~/.local/bin/claude", (bin / "plain").string(), (bin / "folder").string(),
                                          (bin / "missing").string()});
  EXPECT_EQ(claude.value_or(std::vector<std::string>{}), (std::vector<std::string>{own, (bin / "claude").string()}));
  // A program found nowhere is an empty list, not an error; the non-empty fallback tells the two
  // apart.
  EXPECT_TRUE(HarnessDiscovery::discoverPaths("npm").value_or(std::vector<std::string>{"x"}).empty());
  auto all = discoverHarnesses();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].harness_id, "claude-code");
  // The copy under the home folder wins over the one on the search path, although no candidates
  // are passed here.
  EXPECT_EQ((*all)[0].recommended_path, own);
  // A harness with no program found still has its entry, just without a recommended path.
  EXPECT_EQ((*all)[1].recommended_path, std::nullopt);
  EXPECT_TRUE(isExecutable("~/.local/bin/claude"));
  EXPECT_FALSE(isExecutable((bin / "plain").string()));
  EXPECT_EQ(expandPath("~/x"), (home() / "x").string());
  // Only the current user's home is expanded; a tilde followed by a user name stays as written.
  EXPECT_EQ(expandPath("~user/x"), "~user/x");
  EXPECT_EQ(take_lines(), Lines{});
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(RealHarness, RunCommandExitCodesSignalsAndOutput) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int32_t exit;
    std::string output;
  };
  // The second case trims the outer whitespace and puts standard error after standard output: "
  // done" and "warning" give "done\nwarning". A death by signal reports -1. The quoting case shows
  // arguments reach the program untouched, with no shell expanding them on the way. The last shows
  // standard input is at its end, so a program that reads it does not hang.
  const Case cases[] = {
      {"/bin/sh", {"-c", "true"}, 0, ""},
      {"/bin/sh", {"-c", "printf '  done\\n'; echo warning >&2"}, 0, "done\nwarning"},
      {"/bin/sh", {"-c", "exit 3"}, 3, ""},
      {"/bin/sh", {"-c", "kill -9 $$"}, -1, ""},
      {"/bin/sh", {"-c", "echo \"$1\"", "sh", "it's $HOME; `x`"}, 0, "it's $HOME; `x`"},
      {"/bin/sh", {"-c", "read line || echo eof"}, 0, "eof"},
  };
  for (const Case& c : cases) {
    const HarnessCommandResult r = runHarnessCommand(c.program, c.args);
    EXPECT_EQ(r.exitStatus, c.exit) << c.args[1] << " " << r.standardError;
    EXPECT_EQ(r.output(), c.output) << c.args[1];
  }
  // A program that cannot be started is reported through the result alone, without a printed line.
  const HarnessCommandResult missing = runHarnessCommand((core_.root() / "nope").string(), {});
  EXPECT_FALSE(missing.success());
  EXPECT_NE(missing.exitStatus, 0);
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(RealHarness, ConfigureAndConnectLines) {
  // A refused configure prints two lines, the failure and then the core's error text, while a
  // refused unconfigure below folds both into one.
  EXPECT_FALSE(configureHarness("codex").value_or(false));
  Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to configure harness 'codex': ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[GlueService] Error: glue_configure_harness")) << lines[1];
  EXPECT_FALSE(configureHarness("nope").value_or(false));
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Failed to configure harness 'nope': 6",
                                 "[GlueService] Error: glue_configure_harness: unknown harness 'nope'"}));
  EXPECT_FALSE(unconfigureHarness("nope").value_or(false));
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to unconfigure harness 'nope': glue_unconfigure_harness: unknown harness 'nope'"});

  EXPECT_TRUE(configureHarness("claude-code").value_or(false));
  EXPECT_TRUE(isHarnessConfigured("claude-code"));
  EXPECT_FALSE(isHarnessConfigured("codex"));
  EXPECT_TRUE(unconfigureHarness("claude-code").value_or(false));
  EXPECT_FALSE(isHarnessConfigured("claude-code"));
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Harness 'claude-code' configured for Kivo integration",
                                 "[GlueService] Harness 'claude-code' unconfigured from Kivo integration"}));

  EXPECT_FALSE(getHarnessStatus("ghost"));
  EXPECT_TRUE(listHarnessStatuses().has_value());
  // The single line expected below belongs to this call, so the failed status lookup and the
  // status listing before it print nothing.
  EXPECT_FALSE(connectHarness("ghost").value_or(false));
  lines = take_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[GlueService] Failed to connect harness 'ghost': ")) << lines[0];
}

// The provider test of the bridge on the core's own provider list: a provider with a key and an
// API-key access mode reaches the core's model listing, whose refusal is the test's result.
using RealProvider = RealHarness;

TEST_F(RealProvider, ProviderTestReachesTheCoresListing) {
  // The provider and its access mode name each other, so the provider goes in first and its active
  // mode is set once the mode row exists.
  sql("INSERT INTO compute_providers (id, name) VALUES ('fakeprov', 'Fake');"
      "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('fake-api', 'fakeprov', 'api', 'responses');"
      "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fakeprov';");
  auto store = std::make_shared<kivo::credentials::MemoryCredentialStore>();
  kivo::KeychainService::setStore(store);
  ASSERT_TRUE(kivo::KeychainService::setCredential("fakeprov", "sk"));
  installBridgeCommands({});
  // Gives the reply as compact JSON, or the bare error message if the dispatch itself fails.
  // QJsonObject keeps its keys sorted, so "error" precedes "valid" in the expected strings.
  auto test = [](const char* provider) {
    auto reply = dispatchBridgeCommand(QStringLiteral("provider.test"), QJsonObject{{QStringLiteral("provider"), provider}});
    return reply ? QJsonDocument(*reply).toJson(QJsonDocument::Compact).toStdString() : reply.error().message().toStdString();
  };
  // Before the inference client exists the listing refuses; after, the provider has no base address.
  EXPECT_EQ(test("fakeprov"), R"({"error":"Inference client not initialized","valid":false})");
  ASSERT_TRUE(initializeInference(&kivo::KeychainService::getCredentialCallback, &kivo::KeychainService::setCredentialCallback));
  const std::string reply = test("fakeprov");
  EXPECT_NE(reply.find(R"("error":"Failed to list models: )"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("valid":false)"), std::string::npos) << reply;
  // The credential is checked before the API format: without a key openai stops here, and with one
  // it gets as far as the missing format. The provider added above passes both checks because it
  // has a key and an active mode with a format.
  EXPECT_EQ(test("openai"), R"({"error":"No credential configured for provider 'openai'","valid":false})");
  ASSERT_TRUE(kivo::KeychainService::setCredential("openai", "sk"));
  EXPECT_EQ(test("openai"), R"({"error":"No API format configured for provider 'openai'","valid":false})");
  kivo::KeychainService::setStore(nullptr);
}

}  // namespace
