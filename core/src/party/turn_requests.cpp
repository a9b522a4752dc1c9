#include "turn_requests.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "core/db/harness/approvals.hpp"

namespace kivo::party {

namespace {
constexpr std::string_view kTarget = "kivo::party::approvals";
using transport::ApprovalDecision;
}  // namespace

std::string refused_request_text(const transport::ApprovalRequested& asked) {
  std::string what = asked.tool_name;
  if (asked.command) what += ": " + *asked.command;
  else if (asked.path) what += ": " + *asked.path;
  else if (asked.host) what += ": " + *asked.host;
  return asked.subagent ? fmt::format("{}'s {}", *asked.subagent, what) : what;
}

TurnRequests::TurnRequests(transport::Transport& program, std::string harness_id, std::string program_name, const PartyInvocationRequest& built,
                           const PartyDispatcherResources& resources, std::string folder, db::harness::ApprovalPolicy policy,
                           std::vector<db::harness::ApprovalGrant> grants, base::Sender<PartyEvent>& event_tx, std::stop_token stop)
    : program_(program),
      harness_id_(std::move(harness_id)),
      program_name_(std::move(program_name)),
      built_(built),
      resources_(resources),
      folder_(std::move(folder)),
      policy_(policy),
      event_tx_(event_tx),
      grants_(std::move(grants)),
      with_turn_(std::move(stop), std::function<void()>([this] {
                   ending_.request_stop();
                   turn_end_.request_stop();
                 })) {}

TurnRequests::~TurnRequests() { finish(); }

// The card: what the program wants, its choices in its words, how long it waits (0: decided), and
// why the standing policy asks, after the program's own reason (unless that is already the card's
// description).
PartyEvent TurnRequests::card(const transport::ApprovalRequested& asked, std::string key, const std::vector<ApprovalDecision>& choices,
                              uint64_t wait_ms, const std::vector<std::string>& why) const {
  std::vector<std::string> names, labels;
  for (auto c : choices) {
    names.emplace_back(approval_decision_name(c));
    labels.push_back(approval_choice_label(c));
  }
  std::optional<std::string> reason = asked.reason;
  if (!why.empty()) {
    reason = asked.reason && *asked.reason != asked.description ? *asked.reason + "\n" : std::string();
    for (size_t i = 0; i < why.size(); ++i) *reason += (i > 0 ? "\n" : "") + why[i];
  }
  auto e = PartyEvent::approval_requested(built_.agent_id, built_.agent_name, std::move(key), asked.tool_name, asked.description, asked.command,
                                          asked.path, std::move(reason), std::move(names), wait_ms);
  e.choice_labels = std::move(labels);
  e.other_paths = asked.other_paths;
  if (asked.host) e.host = approval_host_label(*asked.host);
  if (std::ranges::find(choices, ApprovalDecision::AllowAlways) != choices.end())
    if (std::string covers = approval_always_covers(asked, folder_); !covers.empty()) e.always_covers = std::move(covers);
  e.diff = asked.diff;
  e.rule = asked.rule;
  e.rule_covers = asked.rule_covers;
  e.outside_sandbox = asked.outside_sandbox;
  if (asked.deny_group) {
    e.deny_group = *asked.deny_group;
    e.deny_ends_label = fmt::format("Deny — {} then ends its turn", program_name_);
  }
  e.unexpressed = asked.unexpressed;
  e.subagent = asked.subagent;
  if (asked.tool_call_id) e.tool_call_id = *asked.tool_call_id;
  return e;
}

void TurnRequests::take(const transport::ApprovalRequested& asked) {
  // A request the program takes no answer to is only shown; one it answered itself shows folded,
  // with its answer, as a request answered without the user does.
  if (asked.request_id.empty()) {
    const std::string key = base::uuid_v4();
    event_tx_.try_send(card(asked, key, {}, 0));
    if (asked.decided)
      event_tx_.try_send(PartyEvent::approval_resolved(built_.agent_id, key, std::string(approval_decision_name(*asked.decided)), "program"));
    return;
  }
  const std::vector<ApprovalDecision> offered = offered_decisions(asked, folder_);
  // The policy first, then the user's own earlier "Allow always" (the grants alone, as under Ask):
  // each judged once, as the policy's folder checks run git.
  StandingAnswer standing = standing_answer(policy_, {}, asked, folder_);
  std::optional<ApprovalDecision> decision = standing.decision;
  std::string by = "policy";
  if (!decision) {
    std::lock_guard l(mu_);
    decision = standing_decision(db::harness::ApprovalPolicy::Ask, grants_, asked, folder_);
    by = "grant";
  }
  if (decision) {
    const std::string key = base::uuid_v4();
    event_tx_.try_send(card(asked, key, offered, 0, standing.why));
    resolve(key, asked, *decision, by);
    return;
  }
  auto wait = resources_.approval_wait;
  if (asked.program_timeout && *asked.program_timeout > transport::Millis(0)) wait = std::min(wait, *asked.program_timeout);
  std::string key = resources_.approvals->open();
  {
    std::lock_guard l(mu_);
    open_.emplace(key, Open{asked, offered});
  }
  // Shown at once, its wait counted from now; the next request does not wait for its answer.
  event_tx_.try_send(card(asked, key, offered, static_cast<uint64_t>(std::max<int64_t>(wait.count(), 0)), standing.why));
  waiters_.emplace_back([this, key = std::move(key), wait](std::stop_token) mutable { wait_for_answer(std::move(key), wait); });
}

void TurnRequests::wait_for_answer(std::string key, std::chrono::milliseconds wait) {
  std::optional<ApprovalDecision> decision = resources_.approvals->wait(key, wait, ending_.get_token());
  Open open;
  {
    std::lock_guard l(mu_);
    auto it = open_.find(key);
    if (it == open_.end()) return;
    open = std::move(it->second);
    open_.erase(it);
  }
  if (ending_.stop_requested()) {
    // The turn ended first: the program goes with it, so nothing is sent; the card says so.
    event_tx_.try_send(PartyEvent::approval_resolved(built_.agent_id, key, "deny", "stopped"));
    return;
  }
  std::string by = open.by_grant ? "grant" : decision ? "user" : "timeout";
  if (!decision) decision = ApprovalDecision::Deny;
  // An answer the card did not offer falls back to the nearest it did: an allowing one to allow
  // once, anything else to a refusal.
  const auto has = [&](ApprovalDecision d) { return std::ranges::find(open.offered, d) != open.offered.end(); };
  if (!has(*decision)) {
    const bool allowing = *decision == ApprovalDecision::AllowAlways || *decision == ApprovalDecision::AllowRule;
    decision = allowing && has(ApprovalDecision::AllowOnce) ? ApprovalDecision::AllowOnce : ApprovalDecision::Deny;
  }
  resolve(key, open.asked, *decision, by);
}

// The card's line names the program first, then what it did: "OpenCode refused it along with the
// request you denied".
void TurnRequests::settled(const transport::ApprovalSettled& settled) {
  std::string key;
  std::optional<std::string> along_by;
  {
    std::lock_guard l(mu_);
    const auto it = std::ranges::find_if(open_, [&](const auto& o) { return o.second.asked.request_id == settled.request_id; });
    if (it == open_.end()) return;
    key = it->first;
    open_.erase(it);
    if (settled.along_with)
      if (const auto by = answered_by_.find(*settled.along_with); by != answered_by_.end()) along_by = by->second;
  }
  // Closed on the desk before the card says so: the user's answer has nowhere to go, and its waiter
  // wakes to find it gone.
  resources_.approvals->close(key);
  const bool allowed = settled.decision == ApprovalDecision::AllowOnce || settled.decision == ApprovalDecision::AllowAlways;
  std::string label;
  if (allowed) label = fmt::format("{} allowed it itself while it waited", program_name_);
  else if (!settled.decision) label = fmt::format("{} no longer waits for an answer to it", program_name_);
  else if (along_by == "user") label = fmt::format("{} refused it along with the request you denied", program_name_);
  else if (along_by == "timeout") label = fmt::format("{} refused it along with the request nobody answered in time", program_name_);
  else if (along_by == "policy") label = fmt::format("{} refused it along with the request the standing policy refused", program_name_);
  else label = fmt::format("{} refused it itself while it waited", program_name_);
  auto e = PartyEvent::approval_resolved(built_.agent_id, key, std::string(approval_decision_name(settled.decision.value_or(ApprovalDecision::Deny))),
                                         "program_settled");
  e.resolved_label = std::move(label);
  event_tx_.try_send(std::move(e));
}

void TurnRequests::resolve(const std::string& key, const transport::ApprovalRequested& asked, ApprovalDecision decision,
                           const std::string& by) {
  if (decision == ApprovalDecision::AllowAlways) keep_grant(asked);
  {
    std::lock_guard l(mu_);
    answered_by_[asked.request_id] = by;
  }
  // Refused while another of its group waits: the program ends its turn on it.
  if (decision == ApprovalDecision::Deny && asked.deny_group) {
    std::lock_guard l(mu_);
    const bool others = std::ranges::any_of(open_, [&](const auto& o) { return o.second.asked.deny_group == asked.deny_group; });
    if (others && !ended_by_denial_)
      ended_by_denial_ = by == "user"      ? fmt::format("you denied {}", refused_request_text(asked))
                         : by == "timeout" ? fmt::format("{} was refused unanswered", refused_request_text(asked))
                                           : fmt::format("{} was refused by the standing policy", refused_request_text(asked));
  }
  {
    // The card closes at once, and the answers reach the program in the order their cards closed:
    // an answer given after another's card closed never overtakes it on the way to the program.
    std::lock_guard answering(answering_);
    event_tx_.try_send(PartyEvent::approval_resolved(built_.agent_id, key, std::string(approval_decision_name(decision)), by));
    if (auto answered = program_.answer_approval(asked.request_id, decision); !answered) {
      base::log::warn(kTarget, "The program did not take its answer harness_id={} error={}", harness_id_, answered.error().message);
      event_tx_.try_send(PartyEvent::moderator_note(
          fmt::format("{} did not take the answer to its request: {}", built_.agent_name, answered.error().message), built_.agent_id));
    }
  }
  if (decision != ApprovalDecision::DenyAndStop) return;
  // The whole turn stops with it, the program's subagents too, whichever of them asked.
  {
    std::lock_guard l(mu_);
    if (!refused_) refused_ = refused_request_text(asked);
  }
  turn_end_.request_stop();
}

void TurnRequests::keep_grant(const transport::ApprovalRequested& asked) {
  db::harness::ApprovalGrant grant{asked.tool_name, approval_subject(asked, folder_), folder_};
  // Another request waiting for the same answer is answered by the grant, as it would have been
  // had it come after it.
  std::vector<std::string> covered;
  {
    std::lock_guard l(mu_);
    grants_.push_back(grant);
    for (auto& [key, open] : open_)
      if (!open.by_grant && standing_decision(db::harness::ApprovalPolicy::Ask, grants_, open.asked, folder_)) {
        open.by_grant = true;
        covered.push_back(key);
      }
  }
  for (const auto& key : covered) resources_.approvals->answer(key, ApprovalDecision::AllowOnce);
  if (auto db = resources_.pool.get(); !db) {
    base::log::warn(kTarget, "Failed to keep an approval grant harness_id={} error={}", harness_id_, db.error().to_string());
  } else if (auto added = db::harness::add_approval_grant(*db, harness_id_, grant); !added) {
    base::log::warn(kTarget, "Failed to keep an approval grant harness_id={} error={}", harness_id_, added.error().to_string());
  }
}

std::optional<std::string> TurnRequests::ended_by_denial() const {
  std::lock_guard l(mu_);
  return ended_by_denial_;
}

std::optional<std::string> TurnRequests::refused_and_stopped() const {
  std::lock_guard l(mu_);
  return refused_;
}

void TurnRequests::finish() {
  ending_.request_stop();
  for (auto& w : waiters_)
    if (w.joinable()) w.join();
  waiters_.clear();
}

}  // namespace kivo::party
