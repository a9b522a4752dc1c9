// The standing policy's answer before anyone is asked, the folder test it uses, and the desk where
// a request waits for the user's answer.
#include <gtest/gtest.h>

#include <thread>

#include "core/party/approvals.hpp"

namespace core_party_approvals_test {

namespace {

using namespace kivo;
using transport::ApprovalDecision;
using transport::ApprovalRequested;
using P = db::harness::ApprovalPolicy;

TEST(ApprovalPolicy, FolderTest) {
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/w/a.txt", true},   {"/w/sub/b.txt", true}, {"a.txt", true},        {"sub/../a.txt", true}, {"/w", true},
      {"/w/../x", false},   {"/wx/a.txt", false},   {"../w2/a", false},     {"/etc/passwd", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(party::path_within_folder(c.path, "/w"), c.inside) << c.path;
  EXPECT_FALSE(party::path_within_folder("/w/a", ""));
  EXPECT_FALSE(party::path_within_folder("/w/a", "w"));
}

TEST(ApprovalPolicy, StandingDecision) {
  ApprovalRequested write_in{.tool_name = "Write", .description = "d", .request_id = "1", .path = "/w/a.txt"};
  ApprovalRequested write_out{.tool_name = "Write", .description = "d", .request_id = "2", .path = "/etc/x"};
  ApprovalRequested command{.tool_name = "Bash", .description = "d", .request_id = "3", .command = "rm -rf /w", .path = "/w"};
  const std::vector<db::harness::ApprovalGrant> grants = {{"Bash", "ls"}, {"Write", "/etc/x"}};
  struct Case {
    P policy;
    const ApprovalRequested& request;
    bool granted;
    std::optional<ApprovalDecision> want;
  };
  const Case cases[] = {
      {P::Ask, write_in, false, std::nullopt},
      {P::Ask, write_out, true, ApprovalDecision::AllowOnce},
      {P::Deny, write_out, true, ApprovalDecision::Deny},  // deny refuses even what was granted
      {P::AllowInFolder, write_in, false, ApprovalDecision::AllowOnce},
      {P::AllowInFolder, write_out, false, std::nullopt},
      {P::AllowInFolder, command, false, std::nullopt},  // a command can reach anywhere
      {P::Deny, command, false, ApprovalDecision::Deny},
  };
  for (const auto& c : cases)
    EXPECT_EQ(party::standing_decision(c.policy, c.granted ? grants : std::vector<db::harness::ApprovalGrant>{}, c.request, "/w"), c.want)
        << c.request.request_id << " policy " << db::harness::approval_policy_name(c.policy);
  EXPECT_EQ(party::approval_subject(command), "rm -rf /w");
  EXPECT_EQ(party::approval_subject(write_in), "/w/a.txt");
}

TEST(ApprovalDesk, AnswerOnceThenClosed) {
  party::ApprovalDesk desk;
  const auto key = desk.open();
  std::jthread user([&] { EXPECT_TRUE(desk.answer(key, ApprovalDecision::AllowAlways)); });
  EXPECT_EQ(desk.wait(key, std::chrono::seconds(10)), ApprovalDecision::AllowAlways);
  user.join();
  EXPECT_FALSE(desk.answer(key, ApprovalDecision::Deny));
  EXPECT_EQ(desk.waiting(), 0u);

  // Unanswered: no answer within the wait, and a late answer finds nothing.
  const auto late = desk.open();
  EXPECT_EQ(desk.wait(late, std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_FALSE(desk.answer(late, ApprovalDecision::AllowOnce));
  EXPECT_FALSE(desk.answer("unknown", ApprovalDecision::AllowOnce));

  // A stop ends the wait at once.
  const auto stopped = desk.open();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(desk.wait(stopped, std::chrono::seconds(30), stop.get_token()), std::nullopt);
  EXPECT_EQ(desk.waiting(), 0u);
}

}  // namespace

}  // namespace core_party_approvals_test
