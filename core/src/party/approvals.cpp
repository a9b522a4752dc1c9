#include "core/party/approvals.hpp"

#include <algorithm>
#include <filesystem>

#include "base/ids.hpp"
#include "base/time.hpp"
#include "db/party/query.hpp"

namespace kivo::party {

namespace fs = std::filesystem;
using transport::ApprovalDecision;

namespace {
constexpr std::string_view kDecisionNames[] = {"allow_once", "allow_always", "deny"};
}  // namespace

std::string_view approval_decision_name(ApprovalDecision decision) { return kDecisionNames[static_cast<size_t>(decision)]; }

std::optional<ApprovalDecision> approval_decision_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kDecisionNames); ++i)
    if (kDecisionNames[i] == name) return static_cast<ApprovalDecision>(i);
  return std::nullopt;
}

std::string approval_subject(const transport::ApprovalRequested& request) {
  if (request.command && !request.command->empty()) return *request.command;
  if (request.path && !request.path->empty()) return *request.path;
  return {};
}

std::string approval_working_folder(const transport::TransportRequest& request) { return request.working_directory.value_or(""); }

bool path_within_folder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  const fs::path base = fs::path(folder).lexically_normal();
  if (!base.is_absolute()) return false;
  fs::path target = fs::path(path);
  if (!target.is_absolute()) target = base / target;
  target = target.lexically_normal();
  const auto rel = target.lexically_relative(base);
  if (rel.empty()) return false;
  const auto first = *rel.begin();
  return first != ".." && !rel.is_absolute();
}

std::optional<ApprovalDecision> standing_decision(db::harness::ApprovalPolicy policy, const std::vector<db::harness::ApprovalGrant>& grants,
                                                  const transport::ApprovalRequested& request, const std::string& folder) {
  using P = db::harness::ApprovalPolicy;
  if (policy == P::Deny) return ApprovalDecision::Deny;
  const db::harness::ApprovalGrant mine{request.tool_name, approval_subject(request)};
  if (std::ranges::find(grants, mine) != grants.end()) return ApprovalDecision::AllowOnce;
  if (policy == P::AllowInFolder && !request.command && request.path && path_within_folder(*request.path, folder))
    return ApprovalDecision::AllowOnce;
  return std::nullopt;
}

std::string ApprovalDesk::open() {
  std::string key = base::uuid_v4();
  std::lock_guard l(mu_);
  pending_.emplace(key, std::nullopt);
  return key;
}

bool ApprovalDesk::answer(const std::string& key, ApprovalDecision decision) {
  {
    std::lock_guard l(mu_);
    auto it = pending_.find(key);
    if (it == pending_.end() || it->second) return false;
    it->second = decision;
  }
  cv_.notify_all();
  return true;
}

std::optional<ApprovalDecision> ApprovalDesk::wait(const std::string& key, std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock l(mu_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  cv_.wait_until(l, stop, deadline, [&] {
    auto it = pending_.find(key);
    return it == pending_.end() || it->second.has_value();
  });
  std::optional<ApprovalDecision> out;
  if (auto it = pending_.find(key); it != pending_.end()) {
    out = it->second;
    pending_.erase(it);
  }
  return out;
}

size_t ApprovalDesk::waiting() const {
  std::lock_guard l(mu_);
  return pending_.size();
}

}  // namespace kivo::party

// The store of the standing policy and the grants (kivo.db), kept with the path that reads them.
namespace kivo::db::harness {

using db::party::detail::ListPrefixes;
using db::party::detail::read_list;
using db::party::detail::read_one;
using db::party::detail::write;

namespace {
constexpr std::string_view kNames[] = {"ask", "allow_in_folder", "deny"};

SqlResult<std::string> text_from_row(const Statement& s, int) {
  RowReader r(s);
  std::string t = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return t;
}

SqlResult<ApprovalGrant> grant_from_row(const Statement& s, int) {
  RowReader r(s);
  ApprovalGrant g;
  g.tool_name = r.text();
  g.subject = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return g;
}
}  // namespace

std::string_view approval_policy_name(ApprovalPolicy policy) { return kNames[static_cast<size_t>(policy)]; }

std::optional<ApprovalPolicy> approval_policy_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<ApprovalPolicy>(i);
  return std::nullopt;
}

HvExpected<ApprovalPolicy> get_approval_policy(KivoDb& db, const std::string& harness_id) {
  auto row = read_one(db.conn(), "SELECT policy FROM harness_approval_policy WHERE harness_id = ?", "Get approval policy error: ",
                      text_from_row, harness_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return ApprovalPolicy::Ask;
  // A value this version does not know asks, the safe reading.
  return approval_policy_from_name(**row).value_or(ApprovalPolicy::Ask);
}

HvExpected<void> set_approval_policy(KivoDb& db, const std::string& harness_id, ApprovalPolicy policy) {
  return write(db.conn(),
               "INSERT INTO harness_approval_policy (harness_id, policy, updated_at) VALUES (?, ?, ?) "
               "ON CONFLICT(harness_id) DO UPDATE SET policy = excluded.policy, updated_at = excluded.updated_at",
               "Set approval policy error: ", harness_id, std::string(approval_policy_name(policy)), base::rfc3339_now());
}

HvExpected<std::vector<ApprovalGrant>> get_approval_grants(KivoDb& db, const std::string& harness_id) {
  return read_list(db.conn(), "SELECT tool_name, subject FROM harness_approval_grants WHERE harness_id = ? ORDER BY rowid",
                   ListPrefixes{"Get approval grants error: ", "Get approval grants error: ", "Get approval grants error: "},
                   grant_from_row, harness_id);
}

HvExpected<void> add_approval_grant(KivoDb& db, const std::string& harness_id, const ApprovalGrant& grant) {
  return write(db.conn(),
               "INSERT INTO harness_approval_grants (harness_id, tool_name, subject, created_at) VALUES (?, ?, ?, ?) "
               "ON CONFLICT(harness_id, tool_name, subject) DO NOTHING",
               "Add approval grant error: ", harness_id, grant.tool_name, grant.subject, base::rfc3339_now());
}

HvExpected<void> clear_approval_grants(KivoDb& db, const std::string& harness_id) {
  return write(db.conn(), "DELETE FROM harness_approval_grants WHERE harness_id = ?", "Clear approval grants error: ", harness_id);
}

}  // namespace kivo::db::harness
