#include "core/party/approvals.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/core.h>
#include <sys/stat.h>

#include "base/ids.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "core/git_reach/git_reach.hpp"
#include "core/git_reach/paths.hpp"
#include "db/party/query.hpp"

namespace kivo::party {

namespace fs = std::filesystem;
using git_reach::inside;
using git_reach::real_folder;
using git_reach::real_target;
using transport::ApprovalDecision;

namespace {
constexpr std::string_view kDecisionNames[] = {"allow_once", "allow_always", "deny", "deny_and_stop", "allow_rule"};
constexpr std::string_view kDecisionLabels[] = {"Allow once", "Allow always", "Deny", "Refuse and stop",
                                                "Allow commands like this from now on"};
}  // namespace

std::string_view approval_decision_name(ApprovalDecision decision) { return kDecisionNames[static_cast<size_t>(decision)]; }

std::optional<ApprovalDecision> approval_decision_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kDecisionNames); ++i)
    if (kDecisionNames[i] == name) return static_cast<ApprovalDecision>(i);
  return std::nullopt;
}

std::string approval_choice_label(ApprovalDecision decision) { return std::string(kDecisionLabels[static_cast<size_t>(decision)]); }

namespace {
// Where a command runs, by its real path: the folder the request names (Codex's `cwd`), else the
// working folder. Empty when neither is known.
std::string command_folder(const transport::ApprovalRequested& request, const std::string& folder) {
  const std::string named = request.kind == transport::ApprovalKind::Command && request.path && !request.path->empty() ? *request.path : folder;
  if (named.empty()) return {};
  if (auto real = real_target(named, folder)) return real->string();
  return named;
}
}  // namespace

namespace {
// Every path a request touches, as where it really leads (a command's own path is the folder it
// runs in, not one it touches).
std::vector<std::string> touched_paths(const transport::ApprovalRequested& request, const std::string& folder) {
  std::vector<std::string> out;
  if (request.kind == transport::ApprovalKind::Command) return out;
  std::vector<std::string> named;
  if (request.path) named.push_back(*request.path);
  named.insert(named.end(), request.other_paths.begin(), request.other_paths.end());
  for (const auto& p : named) {
    if (p.empty()) continue;
    const auto real = folder.empty() ? std::nullopt : real_target(p, folder);
    out.push_back(real ? real->string() : p);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between, std::string_view last = {}) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() && !last.empty() ? last : between;
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string approval_subject(const transport::ApprovalRequested& request, const std::string& folder) {
  const bool command = request.command && !request.command->empty();
  const bool host = request.host && !request.host->empty();
  // A command (or a command's reach over the network) is granted where it runs: the same words in
  // another folder are asked again.
  const bool runs = command || request.kind == transport::ApprovalKind::Command;
  if (runs && !command && !host) return {};
  std::vector<std::string> parts;
  if (command) parts.push_back(*request.command);
  if (runs)
    if (const std::string where = command_folder(request, folder); !where.empty()) parts.push_back("in " + where);
  // A link moved after the grant is not covered: paths are granted as where they really lead.
  for (auto& p : touched_paths(request, folder)) parts.push_back(std::move(p));
  // The host it reaches goes with the rest: a request naming paths and a host is granted both.
  if (host) parts.push_back(parts.empty() ? *request.host : "to " + *request.host);
  return joined(parts, "\n");
}

std::string approval_always_covers(const transport::ApprovalRequested& request, const std::string& folder) {
  if (folder.empty() || approval_subject(request, folder).empty()) return {};
  const bool command = request.command && !request.command->empty();
  const bool runs = command || request.kind == transport::ApprovalKind::Command;
  const std::string host = request.host && !request.host->empty() ? approval_host_label(*request.host) : std::string();
  const auto paths = touched_paths(request, folder);
  std::string what;
  std::vector<std::string> other;  // what, named otherwise, asks again
  if (command) {
    what = fmt::format("\"{}\"", *request.command);
    other.emplace_back("command");
  }
  if (runs) {
    what += (what.empty() ? host + " from " : " in ") + command_folder(request, folder);
    other.emplace_back("folder");
  }
  if (!paths.empty()) {
    what += (what.empty() ? "" : " on ") + joined(paths, ", ");
    other.emplace_back("file");
  }
  if (!host.empty()) {
    if (command || !runs) what += what.empty() ? host : (command ? ", reaching " : " and ") + host;
    other.emplace_back("host");
  }
  return fmt::format("Allow always: {}. Another {} asks again.", what, joined(other, ", ", " or "));
}

std::string approval_host_label(const std::string& host) {
  // The name and its ":port" (an IPv6 address in brackets is left as it is).
  if (host.starts_with('[')) return host;
  const size_t colon = host.rfind(':');
  const std::string name = host.substr(0, colon), port = colon == std::string::npos ? std::string() : host.substr(colon);
  const bool ascii = std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const auto ascii_form = ascii ? std::optional(name) : base::idna_to_ascii(name);
  const auto unicode_form = base::idna_to_unicode(ascii_form.value_or(name));
  // Both forms shown only where they differ, the one a connection uses first.
  if (!ascii_form || !unicode_form || *unicode_form == *ascii_form) return host;
  return fmt::format("{}{} ({}{})", *ascii_form, port, *unicode_form, port);
}

std::string approval_working_folder(const transport::TransportRequest& request) { return request.working_directory.value_or(""); }

namespace {
bool names_configuration(const fs::path& p) {
  static constexpr std::string_view kFolders[] = {".claude", ".codex", ".opencode", ".git"};
  static constexpr std::string_view kFiles[] = {"opencode.json", "opencode.jsonc", ".mcp.json"};
  for (const auto& part : p)
    if (std::ranges::find(kFolders, part.native()) != std::end(kFolders)) return true;
  return std::ranges::find(kFiles, p.filename().native()) != std::end(kFiles);
}
}  // namespace

bool path_within_folder(const std::string& path, const std::string& folder) {
  const auto base = real_folder(folder);
  const auto target = real_target(path, folder);
  return base && target && inside(*target, *base);
}

namespace {
// A file that is also another name elsewhere: writing it writes that one too, wherever it is.
bool hard_linked(const fs::path& target) {
  struct stat st {};
  return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}
}  // namespace

namespace {
// What `path` is to a file tool's request: a program's settings or what runs as a command (see
// is_program_configuration), for a write or a read of it; for what a repository's hooks may run,
// why.
git_reach::Judgement configuration(const std::string& path, const std::string& folder, bool write) {
  const git_reach::Judgement yes{true, {}, {}, false};
  fs::path named(path);
  if (!named.is_absolute() && !folder.empty()) named = fs::path(folder) / named;
  if (names_configuration(named.lexically_normal())) return yes;
  std::vector<fs::path> links;
  const auto target = real_target(path, folder, &links);
  if (!target || names_configuration(*target) || hard_linked(*target)) return yes;
  if (std::ranges::any_of(links, [](const fs::path& at) { return names_configuration(at); })) return yes;
  auto judged = git_reach::judge(path, folder);
  // What only a write of changes what runs is a read's to make freely.
  if (judged.writes_only && !write) return {};
  return judged;
}
}  // namespace

bool is_program_configuration(const std::string& path, const std::string& folder) { return configuration(path, folder, true).reads_or_runs; }

std::vector<std::string> approval_paths(const transport::ApprovalRequested& request) {
  std::vector<std::string> out;
  if (request.real_path && !request.real_path->empty()) out.push_back(*request.real_path);
  if (request.path && !request.path->empty()) out.push_back(*request.path);
  for (const auto& p : request.other_paths)
    if (!p.empty()) out.push_back(p);
  return out;
}

namespace {
// A relative path names a file from a folder the program chose: the working folder, the top of
// the repository it is in (where OpenCode names its files from), or the root (OpenCode outside a
// repository). It is judged from each of them.
std::vector<std::string> judged_forms(const std::string& path, const std::string& folder) {
  if (fs::path(path).is_absolute()) return {path};
  std::vector<std::string> out{(fs::path(folder) / path).string(), (fs::path("/") / path).string()};
  std::error_code ec;
  for (fs::path up = fs::path(folder); !up.empty(); up = up.parent_path()) {
    if (fs::exists(up / ".git", ec)) {
      out.push_back((up / path).string());
      break;
    }
    if (up == up.parent_path()) break;
  }
  return out;
}
}  // namespace

StandingAnswer standing_answer(db::harness::ApprovalPolicy policy, const std::vector<db::harness::ApprovalGrant>& grants,
                               const transport::ApprovalRequested& request, const std::string& folder) {
  using P = db::harness::ApprovalPolicy;
  using K = transport::ApprovalKind;
  if (policy == P::Deny) return {ApprovalDecision::Deny, {}};
  if (const std::string subject = approval_subject(request, folder); !subject.empty() && !folder.empty()) {
    const db::harness::ApprovalGrant mine{request.tool_name, subject, folder};
    if (std::ranges::find(grants, mine) != grants.end()) return {ApprovalDecision::AllowOnce, {}};
  }
  if (policy != P::AllowInFolder || (request.kind != K::Edit && request.kind != K::Read) || request.command) return {};
  const auto paths = approval_paths(request);
  if (paths.empty()) return {};
  // Every path is judged, so that the card can say why of each repository whose hooks may run one.
  bool asks = false;
  std::vector<std::string> repositories, why;
  for (const auto& named : paths)
    for (const auto& p : judged_forms(named, folder)) {
      if (!path_within_folder(p, folder)) {
        asks = true;
        continue;
      }
      const auto judged = configuration(p, folder, request.kind == K::Edit);
      if (!judged.reads_or_runs) continue;
      asks = true;
      if (judged.why.empty() || std::ranges::find(repositories, judged.repository) != repositories.end()) continue;
      repositories.push_back(judged.repository);
      why.push_back(judged.why);
    }
  if (!asks) return {ApprovalDecision::AllowOnce, {}};
  return {std::nullopt, std::move(why)};
}

std::optional<ApprovalDecision> standing_decision(db::harness::ApprovalPolicy policy, const std::vector<db::harness::ApprovalGrant>& grants,
                                                  const transport::ApprovalRequested& request, const std::string& folder) {
  return standing_answer(policy, grants, request, folder).decision;
}

std::vector<ApprovalDecision> offered_decisions(const transport::ApprovalRequested& request, const std::string& folder) {
  std::vector<ApprovalDecision> offered = request.choices;
  if (offered.empty()) offered = {ApprovalDecision::AllowOnce, ApprovalDecision::Deny};
  if (approval_subject(request, folder).empty() || folder.empty()) std::erase(offered, ApprovalDecision::AllowAlways);
  return offered;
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

bool ApprovalDesk::close(const std::string& key) {
  {
    std::lock_guard l(mu_);
    if (pending_.erase(key) == 0) return false;
  }
  cv_.notify_all();
  return true;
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
  g.folder = r.text();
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
  return read_list(db.conn(), "SELECT tool_name, subject, folder FROM harness_approval_grants WHERE harness_id = ? ORDER BY rowid",
                   ListPrefixes{"Get approval grants error: ", "Get approval grants error: ", "Get approval grants error: "},
                   grant_from_row, harness_id);
}

HvExpected<void> add_approval_grant(KivoDb& db, const std::string& harness_id, const ApprovalGrant& grant) {
  return write(db.conn(),
               "INSERT INTO harness_approval_grants (harness_id, folder, tool_name, subject, created_at) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT(harness_id, folder, tool_name, subject) DO NOTHING",
               "Add approval grant error: ", harness_id, grant.folder, grant.tool_name, grant.subject, base::rfc3339_now());
}

HvExpected<void> clear_approval_grants(KivoDb& db, const std::string& harness_id) {
  return write(db.conn(), "DELETE FROM harness_approval_grants WHERE harness_id = ?", "Clear approval grants error: ", harness_id);
}

}  // namespace kivo::db::harness
