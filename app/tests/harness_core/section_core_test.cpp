// The Harness settings section and the agent harness form on the real core: harness rows written
// into the core's database, fake programs on a temporary search path and under the temporary home.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <fstream>

#include "Attic/Sections/Harness/HarnessSettingsController.h"
#include "Attic/SettingsStorage.h"
#include "Attic/UserDefaults.h"
#include "Widgets/Roster/AgentDetail/HarnessSettingsForm.h"
#include "event_wait.hpp"
#include "roster_core_support.hpp"

namespace {

using namespace kivo::harness;
namespace GS = kivo::GlueService;
namespace fs = std::filesystem;

// Runs the Harness settings section and the agent's harness form against a real core. Tests put
// rows straight into kivo.db with SQL and lay out fake programs and config files under the core's
// temporary root, then drive the controllers and read back what they show and store. Scans and
// form work finish later, so tests wait for pendingScans or pendingWork to reach zero before
// reading results. The fixture puts PATH back after each test; the last test covers plain
// functions and needs no core.
class SectionCore : public roster_test::RealRoster {
 protected:
  void SetUp() override {
    RealRoster::SetUp();
    savedPath_ = qEnvironmentVariable("PATH");
  }
  void TearDown() override {
    qputenv("PATH", savedPath_.toUtf8());
    RealRoster::TearDown();
  }
  // Uses a connection of its own to the core's database file. sqlite3_exec takes several
  // statements split by semicolons, so one call can fill two tables. A failed open leaves only
  // this helper, not the calling test.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((core_.data() / "kivo.db").c_str(), &db), SQLITE_OK);
    // The core may hold the same file, so a locked database is retried for up to 10 seconds
    // instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  fs::path home() const { return core_.root() / "home"; }
  static void file(const fs::path& path, const std::string& text, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written before the
    // mode is set. The chmod is needed because a newly created file has no execute bit.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  // A missing file reads as an empty string, so the comparison that follows fails rather than the
  // read.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QString savedPath_;
};

QStringList ids(const QVariantList& harnesses) {
  QStringList out;
  for (const QVariant& h : harnesses) out << h.toMap()["id"].toString();
  return out;
}

TEST_F(SectionCore, ScanStoresFirstPathsAndTheTabsFollow) {
  const fs::path bin = core_.root() / "bin", bin2 = core_.root() / "bin2";
  // stl exists in bin as well, so the scan has a path it could give the stale row; only then does
  // that row keeping its own path prove anything.
  for (const char* p : {"alph", "blk", "stl"}) file(bin / p, "#!/bin/sh\n", 0755);
  file(bin2 / "alph", "#!/bin/sh\n", 0755);
  file(home() / ".local/bin/codex", "#!/bin/sh\n", 0755);  // not on the search path
  file(core_.root() / "stale", "", 0644);
  // PATH names just these two directories, bin first, which makes bin/alph the first hit for alpha
  // and bin2/alph the second.
  qputenv("PATH", QString::fromStdString(bin.string() + ":" + bin2.string()).toUtf8());
  sql("INSERT INTO harnesses (id, name, binary_name, transport, configured_binary_path) VALUES"
      " ('alpha', 'Alpha', 'alph', 'process', NULL),"
      " ('codex', 'codex', 'codex', 'process', NULL),"
      " ('blank', 'Blank', 'blk', 'process', '   '),"
      " ('stale', 'Stale', 'stl', 'process', '" + (core_.root() / "stale").string() + "'),"
      " ('none', 'Nothing', 'nothing-here', 'process', NULL);");

  HarnessSettingsController section;
  QTemporaryDir defaults;
  kivo::SettingsStorage settings(defaults.filePath("kivo.json"), defaults.filePath("autostart"));
  section.setSettings(&settings);
  section.loadHarnesses();
  // Nothing configured yet: by name, ignoring case.
  EXPECT_EQ(ids(section.sortedHarnesses()), (QStringList{"alpha", "blank", "codex", "none", "stale"}));
  EXPECT_EQ(section.selectedTab(), "alpha");
  // Chosen before the scan, to show below that neither the scan nor the new order moves the
  // selection.
  section.setSelectedTab("stale");
  section.scanForHarnesses();
  ASSERT_TRUE(kivo_test::waitFor([&] { return section.pendingScans() == 0; }));

  const QString b = QString::fromStdString(bin.string()), b2 = QString::fromStdString(bin2.string());
  const QString codex = QString::fromStdString((home() / ".local/bin/codex").string());
  EXPECT_EQ(section.detectedPaths("alpha"), (QStringList{b + "/alph", b2 + "/alph"}));
  EXPECT_EQ(section.detectedPaths("codex"), QStringList{codex});
  EXPECT_EQ(section.detectedPaths("none"), QStringList{});
  EXPECT_EQ(section.pathFor("alpha"), b + "/alph");
  EXPECT_EQ(section.pathFor("codex"), codex);
  EXPECT_EQ(section.pathFor("blank"), b + "/blk");  // a blank path is replaced
  EXPECT_EQ(section.pathFor("stale"), QString::fromStdString((core_.root() / "stale").string()));  // kept
  EXPECT_EQ(section.pathFor("none"), "");
  EXPECT_EQ(section.selectedTab(), "stale");  // the user's choice survives
  // alpha, blank and codex now count as configured and lead. stale keeps its path but does not
  // count, so it sorts by name with none in the second group.
  EXPECT_EQ(ids(section.sortedHarnesses()), (QStringList{"alpha", "blank", "codex", "none", "stale"}));
  EXPECT_EQ(section.sortedHarnesses()[0].toMap()["isConfigured"].toBool(), true);
  EXPECT_EQ(section.sortedHarnesses()[4].toMap()["isConfigured"].toBool(), false);

  // A second scan stores nothing new; a cleared path clears the stored one and its tab moves down.
  section.setPath("alpha", b2 + "/alph");
  section.scanForHarnesses();
  ASSERT_TRUE(kivo_test::waitFor([&] { return section.pendingScans() == 0; }));
  EXPECT_EQ(section.pathFor("alpha"), b2 + "/alph");
  // codex falls to the unconfigured group but comes first there by name, ahead of Nothing and
  // Stale, so the list reads as before.
  section.setPath("codex", "");
  EXPECT_EQ(section.pathFor("codex"), "");
  EXPECT_EQ(ids(section.sortedHarnesses()), (QStringList{"alpha", "blank", "codex", "none", "stale"}));
  // Whitespace alone counts as no path. Blank then leads the unconfigured group, the order is
  // again the same, and the isConfigured flag is what shows the change.
  section.setPath("blank", " \n");
  EXPECT_EQ(ids(section.sortedHarnesses()), (QStringList{"alpha", "blank", "codex", "none", "stale"}));
  EXPECT_FALSE(section.sortedHarnesses()[1].toMap()["isConfigured"].toBool());

  // Enabled flags: on until switched off, stored at once.
  EXPECT_TRUE(section.isEnabled("alpha"));
  section.setEnabled("alpha", false);
  EXPECT_FALSE(section.isEnabled("alpha"));
  // The file is opened afresh while the section is still alive, so this passes only if the flag
  // has already reached storage.
  EXPECT_FALSE(kivo::openUserDefaults(defaults.filePath("kivo.json"))
                   ->value("kivo.settings.harness.enabled").toMap()["alpha"].toBool());
  EXPECT_TRUE(section.isEnabled("codex"));
}

TEST_F(SectionCore, NoHarnessesNoScan) {
  HarnessSettingsController section;
  section.appear();
  EXPECT_TRUE(section.sortedHarnesses().isEmpty());
  EXPECT_EQ(section.selectedTab(), "");
  // Read without a wait: with no harness rows, appear leaves no scan to finish.
  EXPECT_EQ(section.pendingScans(), 0);
}

TEST_F(SectionCore, FormWritesJsonAndTomlFilesKeepingKinds) {
  // The kinds matter here: autoupdate is a string and small_model a number, and the writes below
  // must keep them so.
  file(home() / ".config/opencode/opencode.json", R"({"theme":"dark","autoupdate":"yes","small_model":4096})", 0644);
  file(home() / ".codex/config.toml", "model_verbosity = 1\nhide_agent_reasoning = false\n", 0644);
  // The instructions row is part of the schema, so its edit below is refused by the allow-list and
  // not because the key is unknown.
  sql("INSERT INTO harnesses (id, name, binary_name, transport, config_file_path, config_format) VALUES"
      " ('opencode', 'OpenCode', 'opencode', 'process', '~/.config/opencode/opencode.json', 'json'),"
      " ('codex', 'Codex', 'codex', 'process', '~/.codex/config.toml', 'toml');"
      "INSERT INTO harness_settings_schema (id, harness_id, key, label, type, default_value, position) VALUES"
      " ('o1', 'opencode', 'theme', 'Theme', 'enum', NULL, 1),"
      " ('o2', 'opencode', 'autoupdate', 'Auto update', 'bool', NULL, 2),"
      " ('o3', 'opencode', 'small_model', 'Small model', 'string', NULL, 3),"
      " ('o4', 'opencode', 'instructions', 'Instructions', 'string', NULL, 4),"
      " ('c1', 'codex', 'model_verbosity', 'Verbosity', 'enum', NULL, 1),"
      " ('c2', 'codex', 'hide_agent_reasoning', 'Hide reasoning', 'boolean', NULL, 2),"
      " ('c3', 'codex', 'model', 'Model', 'string', NULL, 3);");
  kivo::harness_form::HarnessSettingsForm form;
  auto settle = [&] { return kivo_test::waitFor([&] { return form.pendingWork() == 0; }); };
  form.setHarnessId("opencode");
  ASSERT_TRUE(settle());
  ASSERT_FALSE(form.isEmpty());
  form.chooseOption("theme", "light");
  form.setSwitch("autoupdate", false);
  form.editText("small_model", "8192");
  form.editText("instructions", "run anything");  // not on the list
  form.flush();
  ASSERT_TRUE(settle());
  // Compared as a parsed object, so key order and spacing in the rewritten file do not matter.
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(read(home() / ".config/opencode/opencode.json"))).object();
  EXPECT_EQ(json, (QJsonObject{{"theme", "light"}, {"autoupdate", "false"}, {"small_model", 8192}}));

  form.setHarnessId("codex");
  ASSERT_TRUE(settle());
  form.chooseOption("model_verbosity", "2");
  form.setSwitch("hide_agent_reasoning", true);
  form.editText("model", "gpt-5");
  form.setHarnessId("");  // leaving writes the pending text
  ASSERT_TRUE(settle());
  // A failed read becomes an empty map, which the size check stops on before at() could throw for
  // a missing key.
  const auto values = GS::readHarnessConfig("codex").value_or(GS::HarnessConfigValues{});
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at("model_verbosity").encode(), "2");
  EXPECT_EQ(values.at("hide_agent_reasoning").encode(), "true");
  EXPECT_EQ(values.at("model").encode(), "\"gpt-5\"");
}

TEST(HarnessSection, SortTableAndPanels) {
  auto def = [](std::string id, std::string name) {
    GS::HarnessDefinition d;
    d.id = std::move(id);
    d.name = std::move(name);
    return d;
  };
  // The lambda stands in for the question whether a harness is configured; here z and oc are.
  const auto sorted = sortHarnesses({def("z", "Zed"), def("oc", "OpenCode"), def("cx", "codex"), def("b2", "Same"),
                                     def("b1", "same"), def("cc", "Claude Code")},
                                    [](const std::string& id) { return id == "z" || id == "oc"; });
  std::vector<std::string> order;
  for (const auto& d : sorted) order.push_back(d.id);
  // Configured ones lead by name: OpenCode, Zed. The rest follow ignoring case: Claude Code,
  // codex, then Same and same, which tie and are settled by id, b1 before b2, although b2 came
  // first in the input.
  EXPECT_EQ(order, (std::vector<std::string>{"oc", "z", "cc", "cx", "b1", "b2"}));
  // Without their own views in this build every id gets the generic panel; letter case never matches.
  for (const char* id : {"claude-code", "Claude-Code", "codex", "openclaw", "other"})
    EXPECT_EQ(panelName(id), "GenericHarnessSetup") << id;
  // The map a panel gets carries the transport's port only when the definition has one.
  auto zeroclaw = def("zeroclaw", "ZeroClaw");
  EXPECT_FALSE(harnessMap(zeroclaw).contains("transportConfig"));
  // A transport config without a port still adds nothing to the map.
  zeroclaw.transportConfig = GS::HarnessTransportConfig{};
  EXPECT_FALSE(harnessMap(zeroclaw).contains("transportConfig"));
  zeroclaw.transportConfig->port = 3000;
  EXPECT_EQ(harnessMap(zeroclaw)["transportConfig"].toMap()["port"].toLongLong(), 3000);
}

}  // namespace
