#pragma once
// The party's one path for a program's request for permission: the standing policy decides what
// it can, the rest waits on the desk for the user's answer (bounded), and the answer goes back to
// the program through its transport. Every harness program's request takes this path; only the
// mapping into `transport::ApprovalRequested` and back is each transport's own.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/agents/transport.hpp"
#include "core/db/harness/approvals.hpp"

namespace kivo::party {

// "allow_once", "allow_always", "deny", "deny_and_stop", "allow_rule".
std::string_view approval_decision_name(transport::ApprovalDecision decision);
std::optional<transport::ApprovalDecision> approval_decision_from_name(std::string_view name);
// The words of a decision on the card, in the terms of the program that offers it.
std::string approval_choice_label(transport::ApprovalDecision decision);

// What a grant of "allow always" for this request covers, one part a line, every part to match: the
// command it runs with the folder it runs in ("in " and its real path: the folder the request
// names, else `folder`), every path it touches, and the host it reaches ("to " and the host; a
// host alone stands as itself). Empty when it names no command, path or host, and then "allow
// always" is not offered (a grant of a whole tool would allow whatever it is asked next). With
// `folder`, each path is named by its real target (see `git_reach::real_target`).
std::string approval_subject(const transport::ApprovalRequested& request, const std::string& folder = {});

// What the card says "allow always" covers, in the user's words: "Allow always: \"npm install\" in
// /home/u/p, reaching registry.npmjs.org. Another command, folder or host asks again." Empty when
// it is not offered.
std::string approval_always_covers(const transport::ApprovalRequested& request, const std::string& folder);

// A host as a card shows it: a name in punycode with its Unicode form beside it
// ("xn--80ak6aa92e.com (аррӏе.com)"), the port kept on both; any other host as it is.
std::string approval_host_label(const std::string& host);

// The folder that "allow within the working folder" lets a program act in, for one turn's request.
std::string approval_working_folder(const transport::TransportRequest& request);

// Whether `path` really leads to `folder` or within it (see `git_reach::real_target`; the folder's
// own links are followed too).
bool path_within_folder(const std::string& path, const std::string& folder);

// Whether `path` names a file the programs read as their own settings or that runs as a command,
// were it written: within `.claude/`, `.codex/`, `.opencode/`, `.git/`, or `opencode.json`,
// `opencode.jsonc`, `.mcp.json`; a file git reads or runs as a repository's own, with what its
// hooks may run and load (see `git_reach::judge`); or a regular file with another name elsewhere (a
// hard link). Judged on the path as named, on every link it passes where that link lies, and on
// its real target. A read is judged the same but for the files a hook's program may load by itself
// and the repositories whose hooks' programs cannot be told, which only a write of asks for.
bool is_program_configuration(const std::string& path, const std::string& folder);

// Every path a request touches, the program's own resolution of it first.
std::vector<std::string> approval_paths(const transport::ApprovalRequested& request);

// The answer the standing policy gives without asking; none: the user is asked.
// Deny refuses everything; a grant for this tool and subject given in this working folder allows;
// AllowInFolder allows a file edit or read (by the program's tool, see ApprovalKind) whose every
// path really lies inside `folder` and none is a program's configuration; a relative path must lie
// inside from every folder a program names paths from (the working folder, the top of its
// repository, the root). Everything else asks.
struct StandingAnswer {
  std::optional<transport::ApprovalDecision> decision;
  // When AllowInFolder asks for what a repository's hooks may run, why, in the card's words: one
  // sentence for each repository ("This repository's pre-commit hook runs `npm test`, which may run
  // any test file here.").
  std::vector<std::string> why;
};
StandingAnswer standing_answer(db::harness::ApprovalPolicy policy, const std::vector<db::harness::ApprovalGrant>& grants,
                               const transport::ApprovalRequested& request, const std::string& folder);
// The standing answer's decision alone.
std::optional<transport::ApprovalDecision> standing_decision(db::harness::ApprovalPolicy policy,
                                                             const std::vector<db::harness::ApprovalGrant>& grants,
                                                             const transport::ApprovalRequested& request, const std::string& folder);

// The decisions the card offers: the program's (allow once and deny when it names none), without
// "allow always" when the request has no subject or the turn no working folder to keep it with.
std::vector<transport::ApprovalDecision> offered_decisions(const transport::ApprovalRequested& request, const std::string& folder);

// The requests waiting for the user's answer, by the key the party's card carries.
class ApprovalDesk {
 public:
  // A new waiting request; the key to answer it by.
  std::string open();
  // The user's answer; false when no request waits under `key` (answered, expired or unknown).
  bool answer(const std::string& key, transport::ApprovalDecision decision);
  // Waits for the answer until `limit` or a stop; the request is closed either way. None: no answer.
  std::optional<transport::ApprovalDecision> wait(const std::string& key, std::chrono::milliseconds limit, std::stop_token stop = {});
  // Closes a request the program settled itself: it takes no answer from now on, and its waiter
  // wakes with none. False when nothing waits under `key`.
  bool close(const std::string& key);
  // The requests open on the desk: waiting, or answered and not yet taken by their waiter.
  size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, std::optional<transport::ApprovalDecision>> pending_;
};

}  // namespace kivo::party
