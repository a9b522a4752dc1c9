#pragma once
// The party's one path for a program's request for permission: the standing policy decides what
// it can, the rest waits on the desk for the user's answer (bounded), and the answer goes back to
// the program through its transport. Every harness program's request takes this path; only the
// mapping into `transport::ApprovalRequested` and back is each transport's own.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/agents/transport.hpp"
#include "core/db/harness/approvals.hpp"

namespace kivo::party {

// "allow_once", "allow_always", "deny".
std::string_view approval_decision_name(transport::ApprovalDecision decision);
std::optional<transport::ApprovalDecision> approval_decision_from_name(std::string_view name);

// What a grant of "allow always" for this request covers: its command, else its path, else the
// tool as a whole (empty).
std::string approval_subject(const transport::ApprovalRequested& request);

// The folder that "allow within the working folder" lets a program act in, for one turn's request.
std::string approval_working_folder(const transport::TransportRequest& request);

// Whether `path` (absolute, or relative to `folder`) is `folder` or lies within it once "." and ".." are
// resolved lexically; symbolic links are not followed, so a link out of the folder does not count
// as inside only when the path names it through its real parent.
bool path_within_folder(const std::string& path, const std::string& folder);

// The answer the standing policy gives without asking; none: the user is asked.
// Deny refuses everything; a grant matching the tool and subject allows; AllowInFolder allows a
// request that names a path inside `folder` and no command (a command can reach anywhere).
std::optional<transport::ApprovalDecision> standing_decision(db::harness::ApprovalPolicy policy,
                                                             const std::vector<db::harness::ApprovalGrant>& grants,
                                                             const transport::ApprovalRequested& request, const std::string& folder);

// The requests waiting for the user's answer, by the key the party's card carries.
class ApprovalDesk {
 public:
  // A new waiting request; the key to answer it by.
  std::string open();
  // The user's answer; false when no request waits under `key` (answered, expired or unknown).
  bool answer(const std::string& key, transport::ApprovalDecision decision);
  // Waits for the answer until `limit` or a stop; the request is closed either way. None: no answer.
  std::optional<transport::ApprovalDecision> wait(const std::string& key, std::chrono::milliseconds limit, std::stop_token stop = {});
  size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, std::optional<transport::ApprovalDecision>> pending_;
};

}  // namespace kivo::party
