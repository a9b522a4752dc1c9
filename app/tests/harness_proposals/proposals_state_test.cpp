// The review of one harness's pending registry changes on the stand-in core: the rows it shows,
// and what Accept and Dismiss send.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include "Attic/Sections/Harness/HarnessProposalsState.h"
#include "event_wait.hpp"
#include "glue_fake.hpp"

namespace {

using namespace kivo::harness;
using glue_fake::Answer;

constexpr const char* kProposals = R"([
  {"harness_id":"claude-code","name":"Claude Code","changes":[{"field":"host","old_value":null,"new_value":"10.0.0.9","masked":false}]},
  {"harness_id":"openclaw","name":"OpenClaw","changes":[
    {"field":"transport","old_value":"process","new_value":"gateway-api","masked":false,"seen":"s-transport"},
    {"field":"port","old_value":null,"new_value":"18789","masked":false,"seen":"s-port"},
    {"field":"protocol","old_value":null,"new_value":"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022","masked":true,"seen":"s-token"}]}])";

class ProposalsState : public ::testing::Test {
 protected:
  void SetUp() override {
    glue_fake::reset();
    // The answer is built from listed_ at each call, so a test changes what the next read returns
    // by assigning listed_. The lambda holds the fixture's this and must not be called once the
    // fixture is gone.
    glue_fake::respond("glue_get_harness_proposals", [this](const auto&) { return Answer{.text = listed_}; });
  }
  // Waits until the request and the read that follows it have ended. ASSERT_TRUE in a void helper
  // leaves only the helper, so after a timeout the test body still goes on.
  void settle() { ASSERT_TRUE(kivo_test::waitFor([&] { return !state_.busy(); })); }
  // Gives the arguments of the latest call only, so after two accepts it shows the second. No call
  // at all gives an empty vector.
  std::vector<std::optional<std::string>> args(const std::string& function) {
    auto calls = glue_fake::calls_of(function);
    return calls.empty() ? std::vector<std::optional<std::string>>{} : calls.back().args;
  }

  std::string listed_ = kProposals;
  HarnessProposalsState state_;
};

TEST_F(ProposalsState, ShowsTheSelectedHarnessesChangesWithTitlesAndNone) {
  state_.setHarnessId("openclaw");
  // The rows are expected right after the selection, with no settle() in between.
  const QVariantList rows = state_.changes();
  ASSERT_EQ(rows.size(), 3);
  // Whole maps are compared, so a row that also exposed masked or seen would fail. A null
  // old_value becomes the text None.
  const QVariantMap transport{{"field", "transport"}, {"title", "Transport"}, {"oldValue", "process"}, {"newValue", "gateway-api"}};
  const QVariantMap port{{"field", "port"}, {"title", "Port"}, {"oldValue", "None"}, {"newValue", "18789"}};
  const QVariantMap token{{"field", "protocol"}, {"title", "Token"}, {"oldValue", "None"}, {"newValue", QString(8, QChar(0x2022))}};
  EXPECT_EQ(rows[0].toMap(), transport);
  EXPECT_EQ(rows[1].toMap(), port);
  EXPECT_EQ(rows[2].toMap(), token);
  state_.setHarnessId("zeroclaw");  // nothing pending for it
  EXPECT_TRUE(state_.changes().isEmpty());
}

TEST_F(ProposalsState, AcceptAndDismissSendTheRowOrEverythingAndReadAgain) {
  state_.setHarnessId("openclaw");
  QSignalSpy applied(&state_, &HarnessProposalsState::applied);
  // The three rows are already shown, so this list is what the read after the accept returns: the
  // accept still sends s-transport, and one row is left afterwards.
  listed_ = R"([{"harness_id":"openclaw","name":"OpenClaw","changes":[{"field":"port","old_value":null,"new_value":"18789","masked":false,"seen":"s-port2"}]}])";
  state_.accept("transport");
  EXPECT_TRUE(state_.busy());
  state_.dismissAll();  // while one runs, a second click is dropped
  settle();
  // The row goes with the value it showed, which the core holds the accept to.
  EXPECT_EQ(args("glue_accept_harness_proposal"),
            (std::vector<std::optional<std::string>>{"openclaw", R"([{"field":"transport","seen":"s-transport"}])"}));
  // The dropped click is not queued either: the state has settled and no dismissal was sent.
  EXPECT_TRUE(glue_fake::calls_of("glue_dismiss_harness_proposal").empty());
  EXPECT_EQ(applied.count(), 1);
  EXPECT_EQ(state_.changes().size(), 1);

  state_.acceptAll();
  settle();
  // Accept All names exactly the rows now shown, never "everything pending".
  EXPECT_EQ(args("glue_accept_harness_proposal"), (std::vector<std::optional<std::string>>{"openclaw", R"([{"field":"port","seen":"s-port2"}])"}));
  state_.dismiss("port");
  settle();
  // A dismissal names fields only; unlike an accept it carries no seen mark.
  EXPECT_EQ(args("glue_dismiss_harness_proposal"), (std::vector<std::optional<std::string>>{"openclaw", R"(["port"])"}));
  EXPECT_EQ(applied.count(), 2);  // a dismissal writes nothing live
}

// A sync changed the proposal after the card was drawn: the core refuses the accept, and the card
// is read again, showing the new value.
TEST_F(ProposalsState, AStaleAcceptIsRefusedAndTheCardRedrawn) {
  state_.setHarnessId("claude-code");
  listed_ = R"([{"harness_id":"claude-code","name":"Claude Code","changes":[{"field":"host","old_value":null,"new_value":"127.0.0.9","masked":false,"seen":"s-9"}]}])";
  glue_fake::script("glue_accept_harness_proposal",
                    Answer{.code = 1, .error = "glue_accept_harness_proposal failed: The proposal for harness claude-code changed after it was shown "
                                               "(host): nothing was accepted; look at it again"});
  state_.accept("host");
  settle();
  EXPECT_NE(state_.errorMessage().indexOf("changed after it was shown"), -1);
  ASSERT_EQ(state_.changes().size(), 1);
  EXPECT_EQ(state_.changes()[0].toMap()["newValue"], "127.0.0.9");
  state_.accept("host");
  settle();
  // The mark s-9 can only come from the read after the refusal, as the first list had none for
  // host.
  EXPECT_EQ(args("glue_accept_harness_proposal"), (std::vector<std::optional<std::string>>{"claude-code", R"([{"field":"host","seen":"s-9"}])"}));
}

TEST_F(ProposalsState, AFailureShowsTheCoresTextAndKeepsTheRows) {
  state_.setHarnessId("openclaw");
  QSignalSpy applied(&state_, &HarnessProposalsState::applied);
  glue_fake::script("glue_accept_harness_proposal",
                    Answer{.code = 1, .error = "glue_accept_harness_proposal failed: No pending proposal for harness: openclaw"});
  state_.accept("port");
  settle();
  EXPECT_EQ(state_.errorMessage(), "glue_accept_harness_proposal failed: No pending proposal for harness: openclaw");
  EXPECT_EQ(applied.count(), 0);
  EXPECT_EQ(state_.changes().size(), 3);
  state_.dismissAll();  // the next attempt clears the line
  settle();
  EXPECT_EQ(state_.errorMessage(), "");
}

}  // namespace
