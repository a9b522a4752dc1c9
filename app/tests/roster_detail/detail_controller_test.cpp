// The detail screen's state on a scripted roster and review backend: tabs, the live record, and the
// accept and dismiss flows with their guard and error lines.
#include "detail_support.hpp"

namespace detail_test {
namespace {

// Runs a real AgentDetailController against two scripted backends, so a test changes the roster or
// queues an answer, acts on the controller, and then reads its state and the calls logged in
// updates. Member order matters: clock comes first because roster is built from it, and detail
// comes last so that it is destroyed before the backends it points to.
struct Screen {
  loadouts_test::FakeClock clock;
  loadouts_test::FakeBackend roster{clock};
  FakeUpdates updates;
  std::unique_ptr<AgentDetailController> detail;

  // Each call builds a new controller, so no selection or error carries over. Outcomes and hold
  // must be set before this call if opening itself is to meet them.
  void open(const AgentConfig& agent, QVariant participant = {}) {
    detail = std::make_unique<AgentDetailController>(&roster, &updates);
    detail->setParticipant(participant);
    detail->setAgent(agent);
    settle();
  }
  // The record is stored before the signal goes out, so a listener that reads the roster during
  // the signal already finds the new one.
  void publish(const AgentConfig& agent) {
    roster.roster[agent.id()] = agent;
    emit roster.rosterPublished();
    settle();
  }
  void drop(const QString& id) {
    roster.roster.erase(id);
    emit roster.rosterPublished();
    settle();
  }
};

// The id stays "a1" whatever the arguments, so publishing a second record from here replaces the
// first instead of adding an agent.
AgentConfig withHarness(std::optional<QString> harness, const QString& name = "Ada") {
  return agentRecord([&](AgentFields& f) {
    f.harnessId = harness;
    f.name = name;
  });
}

// A harness puts its tab at the front and a participant puts Party at the end; in each case the
// selection starts on the first tab offered.
TEST(AgentDetailTabs, OfferedTabsAndInitialSelection) {
  struct Case {
    const char* what;
    std::optional<QString> harness;
    QVariant participant;
    QStringList tabs;
    QString selected;
  };
  const std::vector<Case> cases{
      {"harness, no participant", "claude", {}, {"Harness", "Prompt", "Tools", "Skills", "Tuning"}, "Harness"},
      {"no harness, no participant", std::nullopt, {}, {"Prompt", "Tools", "Skills", "Tuning"}, "Prompt"},
      {"harness and participant", "claude", QVariantMap{{"participant_id", "p"}},
       {"Harness", "Prompt", "Tools", "Skills", "Tuning", "Party"}, "Harness"},
      {"participant only", std::nullopt, QVariantMap{{"participant_id", "p"}},
       {"Prompt", "Tools", "Skills", "Tuning", "Party"}, "Prompt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.open(withHarness(c.harness), c.participant);
    EXPECT_EQ(s.detail->tabs(), c.tabs);
    EXPECT_EQ(s.detail->selectedTab(), c.selected);
  }
}

TEST(AgentDetailTabs, NamesAreExact) {
  for (const char* name : {"Harness", "Prompt", "Tools", "Skills", "Tuning", "Party"})
    EXPECT_EQ(agent_detail::tabName(*agent_detail::tabFromName(name)), name);
  // The lookup neither ignores case nor trims: "prompt" and " Prompt" both find nothing.
  for (const char* name : {"prompt", "", " Prompt", "Settings"}) EXPECT_FALSE(agent_detail::tabFromName(name)) << name;
}

TEST(AgentDetailTabs, HarnessGainedOrLostKeepsTheSelection) {
  Screen s;
  s.open(withHarness(std::nullopt));
  s.detail->selectTab("Tools");
  s.publish(withHarness("claude"));
  EXPECT_EQ(s.detail->tabs(), (QStringList{"Harness", "Prompt", "Tools", "Skills", "Tuning"}));
  EXPECT_EQ(s.detail->selectedTab(), "Tools");

  Screen t;
  t.open(withHarness("claude"));
  EXPECT_EQ(t.detail->selectedTab(), "Harness");
  // Losing the harness removes the tab from the list but does not move the selection, so
  // selectedTab() may name a tab that tabs() no longer holds.
  t.publish(withHarness(std::nullopt));
  EXPECT_EQ(t.detail->tabs(), (QStringList{"Prompt", "Tools", "Skills", "Tuning"}));
  EXPECT_EQ(t.detail->selectedTab(), "Harness");
  // An unknown name is ignored and the selection stays as it was.
  t.detail->selectTab("nonsense");
  EXPECT_EQ(t.detail->selectedTab(), "Harness");
}

TEST(AgentDetailTabs, ShowsTheStoresLiveRecord) {
  Screen s;
  s.roster.roster["a1"] = withHarness(std::nullopt, "Stored");
  s.open(withHarness(std::nullopt, "Given"));
  EXPECT_EQ(s.detail->currentAgent().name(), "Stored");
  s.detail->selectTab("Skills");
  int changed = 0;
  // Connected after open(), so the count covers only what the later publishes cause.
  QObject::connect(s.detail.get(), &AgentDetailController::currentAgentChanged, [&] { ++changed; });
  s.publish(withHarness(std::nullopt, "Renamed"));
  EXPECT_EQ(s.detail->currentAgent().name(), "Renamed");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(s.detail->selectedTab(), "Skills");
  // The same record again re-renders nothing.
  s.publish(withHarness(std::nullopt, "Renamed"));
  EXPECT_EQ(changed, 1);
  // An agent gone from the roster shows the record the screen was opened with.
  s.drop("a1");
  EXPECT_EQ(s.detail->currentAgent().name(), "Given");
}

// The roster is not empty here but holds another id, which shows that the record is looked up by
// id and that the given one is used when there is no match.
TEST(AgentDetailTabs, AnAgentTheStoreLacksShowsAsGiven) {
  Screen s;
  s.roster.roster["other"] = agentRecord([](AgentFields& f) { f.id = "other"; });
  const AgentConfig given = withHarness("h", "Solo");
  s.open(given);
  EXPECT_EQ(s.detail->currentAgent().fields(), given.fields());
}

AgentConfig pending(const char* text, const QString& name = "Ada") {
  return agentRecord([&](AgentFields& f) {
    f.name = name;
    f.pendingUpdateJson = QString(text);
  });
}

// Accept all sends the keys in the controller's own order, not the text's: avatar_tintable goes
// before accent_color although the text has them the other way round. accent_color is sent even
// though the record's accent is already "blue". A key with no row, such as "model", reaches no
// backend.
TEST(PendingUpdateFlows, AcceptAllAndRowsSendTheirKeys) {
  struct Case {
    const char* what;
    std::function<void(AgentDetailController&)> act;
    std::vector<std::string> log;
  };
  const char* text = R"({"name":"Bea","accent_color":"blue","avatar_tintable":true})";
  const std::vector<Case> cases{
      {"accept all", [](AgentDetailController& d) { d.acceptAll(); },
       {"accept a1 name,avatar_tintable,accent_color"}},
      {"one row", [](AgentDetailController& d) { d.acceptChange("name"); }, {"accept a1 name"}},
      {"an unknown row", [](AgentDetailController& d) { d.acceptChange("model"); }, {}},
      {"dismiss", [](AgentDetailController& d) { d.dismissPendingUpdate(); }, {"dismiss a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.open(pending(text));
    EXPECT_TRUE(s.detail->showsPendingUpdateCard());
    c.act(*s.detail);
    settle();
    EXPECT_EQ(s.updates.log, c.log);
    EXPECT_FALSE(s.detail->isApplyingPendingUpdate());
    EXPECT_FALSE(s.detail->pendingUpdateError());
  }
}

TEST(PendingUpdateFlows, ButtonsAreInertWhileApplying) {
  Screen s;
  // With hold set, the accept's future stays unfinished, which keeps the controller applying while
  // the other buttons are tried.
  s.updates.hold = true;
  s.open(pending(R"({"name":"Bea","accent_color":"red"})"));
  s.detail->acceptChange("name");
  ASSERT_TRUE(s.detail->isApplyingPendingUpdate());
  s.detail->acceptAll();
  s.detail->acceptChange("accent_color");
  s.detail->dismissPendingUpdate();
  EXPECT_EQ(s.updates.log, (std::vector<std::string>{"accept a1 name"}));
  // The reload after the accept keeps the other key pending: the card shows the remaining row.
  s.roster.roster["a1"] = pending(R"({"accent_color":"red"})", "Bea");
  // The new record is already in the roster at this point, so whatever the controller reads when
  // the accept ends or on the signal below is the reduced proposal.
  s.updates.release({true, std::nullopt});
  emit s.roster.rosterPublished();
  settle();
  EXPECT_FALSE(s.detail->isApplyingPendingUpdate());
  ASSERT_EQ(s.detail->pendingChanges().size(), 1);
  EXPECT_EQ(s.detail->pendingChanges()[0].id, "accent_color");
}

TEST(PendingUpdateFlows, ErrorLinesCarryTheStoresTextElseTheFallback) {
  struct Case {
    const char* what;
    bool dismiss;
    std::optional<QString> carried;
    QString shown;
  };
  const std::vector<Case> cases{
      {"accept with text", false, "core: locked", "core: locked"},
      {"accept without text", false, std::nullopt, "Failed to apply pending update."},
      {"dismiss with text", true, "core: gone", "core: gone"},
      {"dismiss without text", true, std::nullopt, "Failed to dismiss pending update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.open(pending(R"({"name":"Bea"})"));
    // Used up by the one call below; the later accept is held instead and gets its answer from
    // release().
    s.updates.outcomes.push_back({false, c.carried});
    c.dismiss ? s.detail->dismissPendingUpdate() : s.detail->acceptAll();
    settle();
    EXPECT_EQ(s.detail->pendingUpdateError(), c.shown);
    // The failed call left the roster record alone, so the proposal is still there to be tried
    // again.
    EXPECT_TRUE(s.detail->showsPendingUpdateCard());
    // The next try clears the line when it starts.
    s.updates.hold = true;
    // Because this accept is held, the empty error line can only come from the start of the try,
    // not from its success.
    s.detail->acceptAll();
    EXPECT_FALSE(s.detail->pendingUpdateError());
    s.updates.release({true, std::nullopt});
  }
}

TEST(PendingUpdateFlows, AutomaticDismissalRunsOncePerPendingText) {
  Screen s;
  // Queued before open(), because opening the screen is what triggers the dismissal.
  s.updates.outcomes.push_back({false, "core: busy"});
  ::testing::internal::CaptureStdout();
  // " Ada " differs from the current name only by its outer spaces, so the proposal yields no row
  // and is dismissed without the user.
  s.open(pending(R"({"name":" Ada "})"));
  EXPECT_FALSE(s.detail->showsPendingUpdateCard());
  // Republishing the same text does not retry.
  s.publish(pending(R"({"name":" Ada "})", "Ada"));
  // The level changes the record but not the pending text, so this shows that the guard against
  // retrying follows the text and not the whole record.
  s.publish(agentRecord([](AgentFields& f) {
    f.pendingUpdateJson = QString(R"({"name":" Ada "})");
    f.level = 2;
  }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[AgentDetailView] Auto-dismiss pending update failed: core: busy\n");
  // Only one failure was queued, so a retry would have been answered with success; the call log is
  // what proves that there was none.
  EXPECT_EQ(s.updates.log, (std::vector<std::string>{"dismiss a1"}));
  // A failed automatic dismissal is only printed; the error line is kept for what the user
  // started.
  EXPECT_FALSE(s.detail->pendingUpdateError());
  // A new text is looked at again; a failure without text logs "Unknown error".
  s.updates.outcomes.push_back({false, std::nullopt});
  ::testing::internal::CaptureStdout();
  s.publish(pending(R"({"level":5})"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AgentDetailView] Auto-dismiss pending update failed: Unknown error\n");
  EXPECT_EQ(s.updates.log.size(), 2u);
}

TEST(PendingUpdateFlows, AutomaticDismissalSkipsWhileApplyingAndWithoutText) {
  Screen s;
  s.open(agentRecord());
  EXPECT_TRUE(s.updates.log.empty());
  // This proposal has a row to show, so it waits for the user.
  s.publish(pending(R"({"name":"Bea"})"));
  EXPECT_TRUE(s.updates.log.empty());
  s.updates.hold = true;
  s.detail->acceptAll();
  // While the accept runs, a proposal without rows arrives: it is not dismissed.
  s.publish(pending(R"({"xp":1})"));
  EXPECT_EQ(s.updates.log, (std::vector<std::string>{"accept a1 name"}));
  s.updates.release({true, std::nullopt});
  // The skipped dismissal is not made up for when the accept ends: the log still holds the accept
  // alone.
  EXPECT_EQ(s.updates.log.size(), 1u);
}

}  // namespace
}  // namespace detail_test
