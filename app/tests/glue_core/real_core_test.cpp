// The facade's MCP server, snapshot and tunnel calls on the real core. Each test opens its own
// core on a temporary root and must run in a process of its own (CTest runs each test so).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Core/Snapshots.h"
#include "Services/Glue/Core/Tunnel.h"
#include "captured_output.hpp"
#include "testing/glue_core_root.hpp"
#include "testing/tunnel_token.hpp"
#include "testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kivo::GlueService;
using Lines = std::vector<std::string>;

class RealCore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (glue_is_initialized()) GTEST_SKIP() << "one core per process: run each test on its own (ctest does)";
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override { setLogSink({}); }

  Lines take_lines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  std::mutex mutex_;
  Lines lines_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(RealCore, McpServerStartsRestartsAndStops) {
  testing_support::GlueCoreRoot core;
  // Before the core is built: code 1, no port.
  auto early = startMcpServer(0);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, HV_NOT_INITIALIZED);
  EXPECT_EQ(getMcpPort(), 0);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Failed to start MCP server: 1"});

  ASSERT_EQ(core.open(), HV_SUCCESS);
  ASSERT_TRUE(startMcpServer(0).value_or(false));
  const uint16_t first = getMcpPort();
  EXPECT_NE(first, 0);
  // A second start stops the running server first; the line names the new one's port.
  ASSERT_TRUE(startMcpServer(0).value_or(false));
  const uint16_t second = getMcpPort();
  EXPECT_NE(second, 0);
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] MCP server started on port " + std::to_string(first),
                                 "[GlueService] MCP server started on port " + std::to_string(second)}));
  EXPECT_TRUE(stopMcpServer().value_or(false));
  EXPECT_EQ(getMcpPort(), 0);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] MCP server stopped"});
}

TEST_F(RealCore, SnapshotsAreMadeListedTakenDailyAndPrunedBesideABackup) {
  testing_support::GlueCoreRoot core;
  ASSERT_EQ(core.open(), HV_SUCCESS);

  // The daily snapshot: the first start of the day writes one, the second does not.
  auto first = autoSnapshot();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  auto second = autoSnapshot();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->pruned, 0);
  EXPECT_EQ(take_lines(), Lines{"[GlueService] Auto-snapshot: created daily snapshot"});

  auto listed = listSnapshots().value_or(std::vector<SnapshotInfo>{});
  ASSERT_EQ(listed.size(), 1u);
  const SnapshotInfo today = listed[0];
  EXPECT_EQ(today.filename, today.timestamp + ".kivo");
  EXPECT_EQ(fs::path(today.path).parent_path().filename(), "snapshots");
  EXPECT_EQ(today.size_bytes, fs::file_size(today.path));

  // Older dated snapshots and a pre-restore backup beside them.
  const fs::path folder = fs::path(today.path).parent_path();
  for (const char* name : {"2020-01-01T00-00-00.kivo", "2020-01-02T00-00-00.kivo", "2020-01-03T00-00-00.kivo",
                           "pre-restore-2020-01-01T00-00-00.kivo"})
    fs::copy_file(today.path, folder / name);
  listed = listSnapshots().value_or(std::vector<SnapshotInfo>{});
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].filename, "pre-restore-2020-01-01T00-00-00.kivo");
  EXPECT_EQ(listed[1].filename, today.filename);
  EXPECT_EQ(listed[4].filename, "2020-01-01T00-00-00.kivo");

  // Keeping two (the backup and today's): the three older dated files go, the count is of files
  // removed.
  EXPECT_EQ(pruneSnapshots(2).value_or(-1), 3);
  listed = listSnapshots().value_or(std::vector<SnapshotInfo>{});
  ASSERT_EQ(listed.size(), 2u);
  // Keeping none: every dated file goes, the backup never.
  EXPECT_EQ(pruneSnapshots(0).value_or(-1), 1);
  listed = listSnapshots().value_or(std::vector<SnapshotInfo>{});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename, "pre-restore-2020-01-01T00-00-00.kivo");
  EXPECT_EQ(pruneSnapshots(-1).value_or(-1), -1);
  EXPECT_EQ(take_lines(), (Lines{"[GlueService] Pruned 3 old snapshots", "[GlueService] Pruned 1 old snapshots",
                                 "[GlueService] Failed to prune snapshots"}));

  // Deleting anything outside the snapshots folder is refused and the file stays.
  const fs::path outside = core.root() / "outside.kivo";
  fs::copy_file(listed[0].path, outside);
  auto refused = deleteSnapshot(outside.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(take_lines(),
            Lines{"[GlueService] Failed to delete snapshot: Failed to delete snapshot: Cannot delete files outside snapshots directory"});
  const std::string escaping = (folder / ".." / "outside.kivo").string();
  EXPECT_FALSE(deleteSnapshot(escaping).value_or(false));
  EXPECT_TRUE(fs::exists(outside));
  take_lines();

  // A missing file cannot be restored.
  auto missing = restoreSnapshot((folder / "2000-01-01T00-00-00.kivo").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, HV_IO_ERROR);
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[GlueService] Failed to restore snapshot: 4");
  EXPECT_TRUE(lines[1].starts_with("[GlueService] Error: Failed to restore snapshot: ")) << lines[1];

  // Made on demand.
  auto made = createSnapshot();
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::exists(*made));
  EXPECT_TRUE(deleteSnapshot(*made).value_or(false));
  EXPECT_FALSE(fs::exists(*made));
}

TEST_F(RealCore, ARowWrittenBeforeASnapshotIsBackAfterRestoreAndRestart) {
  testing_support::GlueCoreRoot core;
  const fs::path note = core.root() / "agent_id";
  // The first run in a child process (a process opens one core): write a row, take a snapshot,
  // delete the row, restore the snapshot, end.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    if (core.open() != HV_SUCCESS) ::_exit(10);
    CoreString agent(glue_create_agent(R"({"name":"Before Snapshot","avatar_ref":"a"})"));
    if (!agent) ::_exit(11);
    const std::string id = nlohmann::json::parse(agent.view()).at("id").get<std::string>();
    std::ofstream(note) << id;
    auto snapshot = createSnapshot();
    if (!snapshot) ::_exit(12);
    if (!glue_delete_agent(id.c_str())) failed = 13;
    if (CoreString(glue_get_agent(id.c_str()))) failed = 14;
    if (!restoreSnapshot(*snapshot).value_or(false)) failed = 15;
    glue_deinit();
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The restart puts the staged restore in place.
  ASSERT_EQ(core.open(), HV_SUCCESS);
  const std::string id = read_file(note);
  ASSERT_FALSE(id.empty());
  CoreString agent(glue_get_agent(id.c_str()));
  ASSERT_TRUE(agent);
  EXPECT_NE(agent.view().find("\"Before Snapshot\""), std::string::npos);
  // The backup of the workspace as it was before the restore is listed first.
  auto listed = listSnapshots().value_or(std::vector<SnapshotInfo>{});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].filename.starts_with("pre-restore-"));
}

using kivo_test::CapturedOutput;

TEST_F(RealCore, TunnelRunsOnTheStandInProgramAndItsTokenIsInNoOutput) {
  testing_support::GlueCoreRoot core;
  const std::string token = testing_support::cloudflared_token("7f3a-SECRET-token");
  // The stand-in program on the search path, answering its readiness probe.
  const fs::path bin = core.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(KIVO_BINARY_DIR) / "testing/programs/fake_cloudflared/bin/cloudflared", bin / "cloudflared");
  std::ofstream(bin / "ready_status") << "503";  // not ready until the test says so
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("FAKE_CLOUDFLARED_DIR", bin.c_str(), 1);

  CapturedOutput output(core.root() / "output.txt");
  ASSERT_EQ(core.open(), HV_SUCCESS);
  auto nothing = tunnelGetConfig();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  auto before = tunnelStatus();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->state, "stopped");
  EXPECT_EQ(before->username, std::nullopt);
  EXPECT_FALSE(tunnelStart().value_or(false));

  TunnelConfig empty{"  ", token, 8000, 9000, true};
  EXPECT_FALSE(tunnelSetConfig(empty).value_or(false));
  const int metrics = testing_support::free_loopback_port();
  TunnelConfig config{"  alice ", " " + token + "\n", 8000, metrics, true};
  ASSERT_TRUE(tunnelSetConfig(config).value_or(false));
  auto stored = tunnelGetConfig();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->username, "alice");
  EXPECT_EQ((*stored)->tunnelToken, token);
  EXPECT_EQ((*stored)->metricsPort, metrics);
  EXPECT_TRUE((*stored)->enabled);

  ASSERT_TRUE(tunnelStart().value_or(false));
  // Starting while the program is not ready; connected once it answers its readiness probe.
  EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(bin / "probes"); }, std::chrono::seconds(60)));
  EXPECT_EQ(tunnelStatus().value_or(TunnelStatus{}).state, "starting");
  std::ofstream(bin / "ready_status") << "200";
  EXPECT_TRUE(testing_support::eventually([&] { return tunnelStatus().value_or(TunnelStatus{}).state == "connected"; },
                                          std::chrono::seconds(60)));
  auto connected = tunnelStatus();
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(connected->username, "alice");
  EXPECT_EQ(connected->metricsPort, metrics);

  EXPECT_TRUE(tunnelStop().value_or(false));
  EXPECT_EQ(tunnelStatus().value_or(TunnelStatus{}).state, "stopped");
  EXPECT_TRUE(tunnelClearConfig().value_or(false));
  auto cleared = tunnelGetConfig();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->has_value());

  const std::string printed = output.finish();
  const Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[GlueService] Failed to start tunnel: glue_tunnel_start failed: Tunnel is not configured yet");
  EXPECT_EQ(lines[1], "[GlueService] Failed to set tunnel config: glue_tunnel_set_config: username cannot be empty");
  EXPECT_NE(printed.find("[GlueService] Failed to start tunnel"), std::string::npos);
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
  // The program got the token, so the check above is not empty.
  EXPECT_NE(read_file(bin / "record.txt").find(token), std::string::npos);
}

}  // namespace
