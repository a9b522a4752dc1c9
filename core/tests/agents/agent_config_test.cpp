// Agent configuration directories: files read back (modes, ids, TOML, JSON), the environment and
// the shell command lines, round-tripped through `sh -c`.
#include "core/agents/agent_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <regex>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testing/temp_dir.hpp"

namespace core_agents_test {

using kivo::agents::AgentConfig;
namespace fs = std::filesystem;

namespace {
// Redirects XDG_RUNTIME_DIR to a fresh temporary directory for as long as the object lives, so the
// files a test creates land under rt.dir / "kivo-agents". The environment belongs to the whole
// process, so a test declares this before anything that reads the variable.
struct RuntimeDir {
  testing_support::TempDir dir;
  std::string saved;
  RuntimeDir() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    // Copies the text, because a later setenv may invalidate the pointer getenv returned. The null
    // check is needed since building a std::string from null is undefined.
    saved = v ? v : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  ~RuntimeDir() {
    if (saved.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
};
// Uses lstat, so a symbolic link would be judged by itself and not by its target. The struct
// starts zeroed, so a path that does not exist gives 0 and fails the comparison with 0700 or 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Keeps the nine permission bits and drops the file type: a directory's 040700 becomes 0700.
  return st.st_mode & 0777;
}
// The words `sh -c` sees in a command line.
std::vector<std::string> shell_words(const std::string& command) {
  // printf repeats its format for each argument, so every word the shell produced ends in a NUL,
  // and words holding spaces or newlines stay distinguishable. The command is pasted in unquoted
  // on purpose: the shell has to do the splitting that is being tested.
  auto r = base::run_process({.argv = {"/bin/sh", "-c", "printf '%s\\0' " + command}, .stdout_mode = base::Stdio::Pipe},
                             "", std::chrono::seconds(5));
  std::vector<std::string> out;
  std::string cur;
  for (char c : r->stdout_text) {
    // Two NULs in a row give an empty word, which is kept; exchange hands the finished word over
    // and leaves cur empty for the next.
    if (c == 0) out.push_back(std::exchange(cur, {}));
    else cur += c;
  }
  return out;
}
}  // namespace

TEST(AgentConfig, Ids) {
  const std::string a = AgentConfig::session_name(), b = AgentConfig::session_name();
  EXPECT_TRUE(std::regex_match(a, std::regex("kivo-agent-[0-9a-f]{8}")));
  EXPECT_NE(a, b);
  // An id ends up as a directory name and inside header values, so slashes, dots and quotes are
  // refused, as are upper case, a missing prefix and the bare prefix.
  for (const char* bad : {"", "kivo-agent-", "kivo-agent-../x", "kivo-agent-A", "x", "kivo-agent-a/b", "kivo-agent-a\"b"})
    EXPECT_FALSE(AgentConfig::is_valid_agent_id(bad)) << bad;
  // Validation accepts more than session_name() produces: the suffix may hold hyphens and need not
  // be eight digits long.
  EXPECT_TRUE(AgentConfig::is_valid_agent_id("kivo-agent-1a-2"));
}

TEST(AgentConfig, FilesReadBack) {
  RuntimeDir rt;
  kivo::mcp_server::AgentTokenRegistry tokens;
  AgentConfig c;
  const std::string id = AgentConfig::session_name();
  c.harness = "claude-code";
  // The participant id is passed with blanks around it; the header checked below must hold it
  // trimmed, as "part-1".
  auto dir = c.setup_agent_config(id, 51711, std::string("  part-1 "), tokens);
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, rt.dir / "kivo-agents" / id);
  EXPECT_EQ(mode_of(rt.dir / "kivo-agents"), 0700u);
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(*dir / ".claude.json"), 0600u);
  auto doc = nlohmann::json::parse(*base::read_file(*dir / ".claude.json"));
  const auto& party = doc["mcpServers"]["party"];
  EXPECT_EQ(party["type"], "http");
  EXPECT_EQ(party["url"], "http://127.0.0.1:51711/party/mcp");
  EXPECT_EQ(party["headers"]["X-Kivo-Agent-Id"], id);
  EXPECT_EQ(party["headers"]["X-Kivo-Participant-Id"], "part-1");
  const std::string auth = party["headers"]["Authorization"];
  // Skipping seven characters removes the "Bearer " scheme. The rest must be a token that this
  // same registry resolves to both the agent and the participant.
  EXPECT_EQ(tokens.verify(auth.substr(7)), (kivo::mcp_server::AgentIdentity{id, "part-1"}));

  c.harness = "codex";
  // The same id is set up again for another harness, so an existing directory must be accepted. A
  // participant id of one blank must not make the setup fail.
  ASSERT_TRUE(c.setup_agent_config(id, 9, std::string(" "), tokens));
  auto toml = toml::parse(*base::read_file(*dir / "config.toml"));
  EXPECT_EQ(toml["mcp_servers"]["kivo"]["url"].value<std::string>(), "http://127.0.0.1:9/party/mcp");
  EXPECT_EQ(toml["mcp_servers"]["kivo"]["http_headers"]["X-Kivo-Agent-Id"].value<std::string>(), id);
  EXPECT_TRUE(tokens.verify(toml["mcp_servers"]["kivo"]["http_headers"]["Authorization"].value<std::string>()->substr(7)));
  EXPECT_EQ(kivo::agents::toml_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");

  c.harness = "opencode";
  ASSERT_TRUE(c.setup_agent_config(id, 9, std::nullopt, tokens));
  auto oc = nlohmann::json::parse(*base::read_file(*dir / "opencode.json"));
  EXPECT_EQ(oc["mcp"]["kivo"]["type"], "remote");
  // Without a participant the header is left out altogether, not sent empty.
  EXPECT_FALSE(oc["mcp"]["kivo"]["headers"].contains("X-Kivo-Participant-Id"));

  c.harness = "claude";
  ASSERT_TRUE(c.setup_agent_config(id, 9, std::nullopt, tokens));
  EXPECT_TRUE(fs::exists(*dir / "mcp.json"));
  EXPECT_TRUE(fs::exists(*dir / ".claude.json"));  // earlier files stay

  // This id has the right prefix but climbs out of the base directory, so setup has to fail on it.
  EXPECT_FALSE(c.setup_agent_config("kivo-agent-../../etc", 9, std::nullopt, tokens));
  EXPECT_TRUE(AgentConfig::cleanup_agent_config(id));
  EXPECT_FALSE(fs::exists(*dir));
  // Cleaning up a directory that is already gone counts as success, so callers may repeat it.
  EXPECT_TRUE(AgentConfig::cleanup_agent_config(id));
}

TEST(AgentConfig, RefusesForeignOrLinkedBase) {
  RuntimeDir rt;
  testing_support::TempDir elsewhere;
  // The link points to a real, usable directory, so the refusal must come from the link itself and
  // not from a missing target.
  fs::create_directory_symlink(elsewhere.path(), rt.dir / "kivo-agents");
  kivo::mcp_server::AgentTokenRegistry tokens;
  AgentConfig c;
  c.harness = "codex";
  auto r = c.setup_agent_config(AgentConfig::session_name(), 1, std::nullopt, tokens);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos);
}

TEST(AgentConfig, Environment) {
  AgentConfig c;
  c.harness = "codex";
  // The two variables follow opposite rules: the user's CODEX_HOME wins over the generated one,
  // while KIVO_AGENT_ID is overwritten with the last component of the directory, here
  // kivo-agent-1.
  c.env = {{"CODEX_HOME", "/mine"}, {"KIVO_AGENT_ID", "x"}};
  auto env = c.env_with_config_dir("/base/kivo-agent-1");
  EXPECT_EQ(env["CODEX_HOME"], "/mine");
  EXPECT_EQ(env["KIVO_AGENT_ID"], "kivo-agent-1");
  c.harness = "opencode";
  EXPECT_EQ(c.env_with_config_dir("/base/kivo-agent-1")["OPENCODE_CONFIG"], "/base/kivo-agent-1/opencode.json");
  // A harness without a variable of its own still learns the directory, through
  // KIVO_AGENT_CONFIG_DIR.
  c.harness = "other";
  EXPECT_EQ(c.env_with_config_dir("/base/kivo-agent-1")["KIVO_AGENT_CONFIG_DIR"], "/base/kivo-agent-1");
}

TEST(AgentConfig, ShellWordsRoundTrip) {
  EXPECT_EQ(AgentConfig::escape_shell_arg("/usr/bin/a-b_c.d"), "/usr/bin/a-b_c.d");
  EXPECT_EQ(AgentConfig::escape_shell_arg("a b"), "'a b'");
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds the quote
  // in double quotes and reopens: 'it' then "'" then 's'.
  EXPECT_EQ(AgentConfig::escape_shell_arg("it's"), "'it'\"'\"'s'");
  // An empty argument needs explicit quotes, or the shell would drop it and shift the arguments
  // after it.
  EXPECT_EQ(AgentConfig::escape_shell_arg(""), "''");
  // The double braces must be replaced as a whole; replacing just the inner {model} would leave
  // --m={gpt}x.
  EXPECT_EQ(AgentConfig::replace_model_placeholder("--m={{model}}x", "gpt"), "--m=gptx");
  EXPECT_EQ(AgentConfig::replace_model_placeholder("{model}-{model}", "g"), "g-g");
  EXPECT_EQ(AgentConfig::replace_model_placeholder("$MODEL", "g"), "g");
  // No placeholder is reported as nullopt and not as the unchanged text, so a caller can tell the
  // two apart.
  EXPECT_EQ(AgentConfig::replace_model_placeholder("plain", "g"), std::nullopt);

  AgentConfig c;
  c.harness = "claude-code";
  // Holds the characters a shell would act on: a single quote, a variable, backticks and double
  // quotes. If any were left unquoted, the round trip below would return different words.
  c.prompt = "it's $HOME `x` \"q\"";
  c.allowed_tools = {"mcp__a b"};
  c.model = "m 1";
  kivo::db::HarnessDefinition d;
  d.binary_name = "my prog";
  d.default_args = {"--model", "{model}", "", "-p"};
  const std::string cmd = c.to_command(d);
  EXPECT_TRUE(cmd.starts_with("'my prog' --model 'm 1' '' -p "));
  EXPECT_EQ(shell_words(cmd), (std::vector<std::string>{"my prog", "--model", "m 1", "", "-p", c.prompt, "--allowedTools", "mcp__a b"}));
  // With no placeholder in the default arguments, --model and its value are added after them and
  // before the prompt.
  d.default_args = {"-x"};
  EXPECT_EQ(shell_words(c.to_command(d)), (std::vector<std::string>{"my prog", "-x", "--model", "m 1", c.prompt, "--allowedTools", "mcp__a b"}));
  // Without a definition the harness name is the program and the prompt is the sole argument,
  // although a model and an allowed tool are set.
  EXPECT_EQ(c.to_command(std::nullopt), "claude-code '" + std::string("it'\"'\"'s $HOME `x` \"q\"") + "'");
  c.model.reset();
  c.harness_definition = d;
  const std::string with_output = c.to_command_with_output("kivo-agent-1");
  // 2>&1 stands before the pipe, so tee receives the error output as well. The path is quoted like
  // any other argument.
  EXPECT_TRUE(with_output.ends_with(" 2>&1 | tee " + AgentConfig::escape_shell_arg(AgentConfig::output_file_path("kivo-agent-1").string())));
}

}  // namespace core_agents_test
