// The relay tunnel section's state on the stand-in core: the configuration the form builds, the
// toggle's steps and texts for every failure, the status badge, and the poll.
#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include "Attic/Sections/Quorvel/QuorvelSectionState.h"
#include "event_wait.hpp"
#include "glue_fake.hpp"
#include "glue_log_lines.hpp"

namespace {

using namespace kivo::attic;
using kivo::GlueService::TunnelConfig;
using kivo::GlueService::TunnelStatus;
using kivo_test::waitFor;

// Checks the form's text fields against the configuration or the error text that buildTunnelConfig
// returns. Each row changes one input from an otherwise valid set.
TEST(QuorvelConfig, BuildTable) {
  struct Case {
    const char* what;
    QString username, token, port, metrics;
    // Empty when the row expects a refusal; `error` is compared only then.
    std::optional<TunnelConfig> want;
    QString error;
  };
  const QString portError = "Port must be between 1 and 65535.";
  // The two ports are treated differently. The local port must parse and lie in 1 to 65535, so
  // "65536" is refused. Metrics text that is no number falls back to 20241, while " 70000 " parses
  // and passes through unchecked. Trimming touches only the ends: "\t tok en  " becomes "tok en".
  const std::vector<Case> cases = {
      {"trimmed", "  alice \n", "\t tok en  ", "8000", "20241", TunnelConfig{"alice", "tok en", 8000, 20241, true}, ""},
      {"token of spaces", "alice", "   ", "8000", "20241", std::nullopt, "Token is required."},
      {"empty username", " ", "t", "8000", "20241", std::nullopt, "Username is required."},
      {"port with spaces", "a", "t", " 8080 ", "20241", TunnelConfig{"a", "t", 8080, 20241, true}, ""},
      {"port with plus", "a", "t", "+8080", "20241", TunnelConfig{"a", "t", 8080, 20241, true}, ""},
      {"port 65535", "a", "t", "65535", "20241", TunnelConfig{"a", "t", 65535, 20241, true}, ""},
      {"port 0", "a", "t", "0", "20241", std::nullopt, portError},
      {"port 65536", "a", "t", "65536", "20241", std::nullopt, portError},
      {"port -1", "a", "t", "-1", "20241", std::nullopt, portError},
      {"port 80a", "a", "t", "80a", "20241", std::nullopt, portError},
      {"port empty", "a", "t", "", "20241", std::nullopt, portError},
      {"port sign only", "a", "t", "+", "20241", std::nullopt, portError},
      {"port overflowing", "a", "t", "99999999999", "20241", std::nullopt, portError},
      {"metrics empty", "a", "t", "1", "", TunnelConfig{"a", "t", 1, 20241, true}, ""},
      {"metrics not a number", "a", "t", "1", "x1", TunnelConfig{"a", "t", 1, 20241, true}, ""},
      {"metrics out of range kept for the core", "a", "t", "1", " 70000 ", TunnelConfig{"a", "t", 1, 70000, true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = buildTunnelConfig(c.username, c.token, c.port, c.metrics, true);
    if (c.want) {
      // Asserted, since the result is dereferenced next; a failure here ends the whole table, not
      // just this row.
      ASSERT_TRUE(got) << got.error().toStdString();
      EXPECT_EQ(got->username, c.want->username);
      EXPECT_EQ(got->tunnelToken, c.want->tunnelToken);
      EXPECT_EQ(got->localPort, c.want->localPort);
      EXPECT_EQ(got->metricsPort, c.want->metricsPort);
      EXPECT_TRUE(got->enabled);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(QuorvelStatus, BadgeTable) {
  // Only the state is filled in; the other members stay empty because the badge depends on the
  // state alone.
  const auto status = [](const char* state) { return std::optional(TunnelStatus{state, {}, {}, {}, {}}); };
  // The state is matched without regard to case. No status at all and a state the section doesn't
  // know, such as "rebooting", both give the Stopped badge.
  const std::vector<std::pair<std::optional<TunnelStatus>, TunnelBadge>> cases = {
      {std::nullopt, {"Stopped", "textSecondary"}},      {status("connected"), {"Connected", "success"}},
      {status("CONNECTED"), {"Connected", "success"}},   {status("starting"), {"Starting", "orange"}},
      {status("error"), {"Error", "error"}},             {status("stopped"), {"Stopped", "textSecondary"}},
      {status("rebooting"), {"Stopped", "textSecondary"}},
  };
  for (const auto& [s, badge] : cases) EXPECT_EQ(tunnelBadge(s), badge) << (s ? s->state : "none");
}

// Runs the section state against the fake glue functions. Status reads are answered from `state`
// and `statusError` at the moment of the call, so a test can change either one midway; the other
// glue functions are scripted by each test.
class QuorvelToggle : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    glue_fake::respond("glue_tunnel_status", [this](const auto&) {
      // The text is spliced in as it stands, so `statusError` has to bring its own JSON quotes.
      const std::string error = statusError.empty() ? "" : R"(,"error_message":)" + statusError;
      // The username here is fixed, whatever the stored configuration says, which lets a test tell
      // the two sources apart.
      return glue_fake::Answer{.text = R"({"state":")" + state + R"(","username":"alice")" + error + "}"};
    });
    log.install();
  }
  void TearDown() override {
    // The status answer captures this fixture, so no pool thread may still be working when its
    // members go away.
    EXPECT_TRUE(waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    log.remove();
  }
  // The functions the flip called, in order, without the status reads' arguments.
  std::vector<std::string> called() {
    std::vector<std::string> out;
    for (const auto& c : glue_fake::calls()) {
      out.push_back(c.function);
      // Saving on and saving off call the same function, so the payload is kept to tell them
      // apart.
      if (c.function == "glue_tunnel_set_config" && c.args[0]) out.back() += " " + *c.args[0];
    }
    return out;
  }
  std::string state = "stopped";
  std::string statusError;  // JSON text, none when empty
  kivo_test::GlueLogLines log;
};

// Compared as exact text, so key order counts. The tests that expect it set at most the username
// and token; port 8000 and metrics port 20241 are then the section's own starting values.
const char* kSaveOn = R"(glue_tunnel_set_config {"username":"alice","tunnel_token":"tok","local_port":8000,"metrics_port":20241,"enabled":true})";
const char* kSaveOff = R"(glue_tunnel_set_config {"username":"alice","tunnel_token":"tok","local_port":8000,"metrics_port":20241,"enabled":false})";

TEST_F(QuorvelToggle, SwitchingOnAndItsFailures) {
  struct Case {
    const char* what;
    QString username;
    // Answers queued for the save and for the start; an empty list leaves the fake's default,
    // which the "started" row relies on as success.
    std::vector<glue_fake::Answer> set, start;
    bool enabled;
    QString error;
    std::vector<std::string> calls;
  };
  // Each row stops one step later than the one before. Bad input calls nothing, and a refused save
  // never reaches the start. A failed start has already stored the tunnel as on, so a second save
  // stores it as off before the status is read; otherwise the configuration would stay enabled
  // with no tunnel running.
  const std::vector<Case> cases = {
      {"validation", " ", {}, {}, false, "Username is required.", {}},
      {"save refused with the core's text", "alice", {{.code = 1, .error = "metrics_port must be 1..65535"}}, {}, false,
       "metrics_port must be 1..65535", {kSaveOn}},
      {"save refused without a text", "alice", {{.code = 1}}, {}, false, "Failed to save config.", {kSaveOn}},
      {"start fails: stored disabled", "alice", {}, {{.code = 1, .error = "cloudflared binary not found"}}, false,
       "cloudflared binary not found", {kSaveOn, "glue_tunnel_start", kSaveOff, "glue_tunnel_status"}},
      {"start fails without a text", "alice", {}, {{.code = 1}}, false, "Failed to connect.",
       {kSaveOn, "glue_tunnel_start", kSaveOff, "glue_tunnel_status"}},
      {"started", "alice", {}, {}, true, "", {kSaveOn, "glue_tunnel_start", "glue_tunnel_status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    glue_fake::reset();
    // Puts the status answer back after the reset, so that every row starts with an empty call
    // record and a working status read.
    SetUp();
    for (const auto& a : c.set) glue_fake::script("glue_tunnel_set_config", a);
    for (const auto& a : c.start) glue_fake::script("glue_tunnel_start", a);
    // The rows whose failure carries no text must show the fixed fallback, such as "Failed to
    // connect.", and not pick up this leftover.
    glue_fake::set_last_error("an older error of this thread");  // never shown
    QuorvelSectionState s;
    s.setUsername(c.username);
    s.setTunnelToken("tok");
    s.toggle(true);
    // The flag is up as soon as toggle returns, even for the validation row, so waiting for it to
    // drop is a reliable end of the flip.
    EXPECT_TRUE(s.isFlipping());
    ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
    EXPECT_EQ(s.enabled(), c.enabled);
    EXPECT_EQ(s.errorMessage(), c.error);
    EXPECT_EQ(called(), c.calls);
    // The search is for the bare text "tok", so a line that merely names the field tunnel_token
    // would fail as well.
    for (const auto& line : log.take()) EXPECT_EQ(line.find("tok"), std::string::npos) << line;
  }
}

// One section state goes through all the steps, so field values and the enabled flag carry over
// from one to the next.
TEST_F(QuorvelToggle, SwitchingOffAndBothErrorRows) {
  QuorvelSectionState s;
  // An empty username with nothing stored saves nothing, still stops, and shows no validation text.
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  // The stored configuration is read only because the fields do not validate; with valid fields,
  // further down, that call is absent.
  EXPECT_EQ(called(), std::vector<std::string>({"glue_tunnel_get_config", "glue_tunnel_stop", "glue_tunnel_status"}));
  EXPECT_EQ(s.errorMessage(), "");
  EXPECT_FALSE(s.enabled());

  // Blank fields over a stored configuration that is on: it is saved again, off, as stored.
  glue_fake::reset();
  SetUp();
  glue_fake::script("glue_tunnel_get_config", {.text = R"({"username":"alice","tunnel_token":"tok","local_port":8000,"metrics_port":20241,"enabled":true})"});
  s.setUsername("  ");
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  // The saved payload is the stored configuration with only `enabled` changed, since the form has
  // no usable values to send.
  EXPECT_EQ(called(), std::vector<std::string>({"glue_tunnel_get_config", kSaveOff, "glue_tunnel_stop", "glue_tunnel_status"}));
  EXPECT_EQ(s.errorMessage(), "");
  EXPECT_FALSE(s.enabled());
  // Stored already off: nothing to save.
  glue_fake::reset();
  SetUp();
  glue_fake::script("glue_tunnel_get_config", {.text = R"({"username":"alice","tunnel_token":"tok","local_port":8000,"metrics_port":20241,"enabled":false})"});
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  EXPECT_EQ(called(), std::vector<std::string>({"glue_tunnel_get_config", "glue_tunnel_stop", "glue_tunnel_status"}));

  glue_fake::reset();
  SetUp();
  state = "error";
  statusError = R"("tunnel exited with status 1")";
  s.setUsername("alice");
  s.setTunnelToken("tok");
  // A refused stop does not cut the flip short: the status is still read, which is how the two
  // error texts come to be set side by side.
  glue_fake::script("glue_tunnel_stop", {.code = 1, .error = "not running"});
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  EXPECT_EQ(called(), std::vector<std::string>({kSaveOff, "glue_tunnel_stop", "glue_tunnel_status"}));
  EXPECT_EQ(s.errorMessage(), "not running");
  EXPECT_EQ(s.statusError(), "tunnel exited with status 1");  // both rows show
  EXPECT_EQ(s.statusText(), "Error");

  // There is no reset before this second stop, so the call record still holds the earlier flip and
  // only the message is compared.
  glue_fake::script("glue_tunnel_stop", {.code = 1});
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  EXPECT_EQ(s.errorMessage(), "Failed to disconnect.");
}

TEST_F(QuorvelToggle, AppearLoadsTheStoredConfigurationAndPolls) {
  glue_fake::script("glue_tunnel_get_config",
                    {.text = R"({"username":"bob","tunnel_token":"secret","local_port":9000,"metrics_port":3000,"enabled":true})"});
  state = "CONNECTED";
  QuorvelSectionState s;
  s.appear();
  EXPECT_TRUE(s.isPolling());
  // The fields are checked right after this wait, so the stored configuration has to be loaded by
  // the time the first status read ends.
  ASSERT_TRUE(waitFor([&] { return !s.isReadingStatus(); }));
  EXPECT_EQ(s.username(), "bob");
  EXPECT_EQ(s.tunnelToken(), "secret");
  EXPECT_EQ(s.localPort(), "9000");
  EXPECT_EQ(s.metricsPort(), "3000");
  EXPECT_TRUE(s.enabled());
  EXPECT_EQ(s.statusText(), "Connected");
  // The address is built from the username in the status, "alice", not from the "bob" in the form.
  EXPECT_EQ(s.relayAddress(), QString("alice.") + QuorvelSectionState::relayDomain);

  // The stored metrics port goes back with the next save although no field shows it.
  s.toggle(false);
  ASSERT_TRUE(waitFor([&] { return !s.isFlipping(); }));
  const auto sets = glue_fake::calls_of("glue_tunnel_set_config");
  ASSERT_EQ(sets.size(), 1u);
  // Metrics port 3000 survives the round trip; falling back to 20241 here would silently overwrite
  // the stored value.
  EXPECT_EQ(*sets[0].args[0], R"({"username":"bob","tunnel_token":"secret","local_port":9000,"metrics_port":3000,"enabled":false})");

  // Not connected: no address.
  state = "starting";
  // Appearing again triggers a fresh status read, so the test need not wait for the poll timer.
  s.appear();
  ASSERT_TRUE(waitFor([&] { return !s.isReadingStatus(); }));
  EXPECT_EQ(s.statusText(), "Starting");
  EXPECT_EQ(s.relayAddress(), "");
  s.disappear();
  EXPECT_FALSE(s.isPolling());
}

TEST_F(QuorvelToggle, APollStartsNoReadWhileOneIsOut) {
  kivo_test::Gate gate;
  // Holds the status call inside the fake until the gate opens, which keeps one read outstanding
  // for as long as the test needs.
  glue_fake::on_call("glue_tunnel_status", [&] { gate.wait(); });
  QuorvelSectionState s;
  s.appear();
  // Makes sure the first read has really entered the call before the ticks begin.
  gate.waitForCaller();
  EXPECT_TRUE(s.isReadingStatus());
  // Ticks while the read is out start nothing.
  for (int i = 0; i < 3; ++i) s.readStatus();
  gate.open();
  ASSERT_TRUE(waitFor([&] { return !s.isReadingStatus(); }));
  // Counted after the first read has finished, so the ticks are shown to be dropped and not queued
  // for later.
  EXPECT_EQ(glue_fake::calls_of("glue_tunnel_status").size(), 1u);
  s.disappear();
}

}  // namespace
