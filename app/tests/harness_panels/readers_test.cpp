// The status readers of the per-harness panels, as tables of outputs and exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Attic/Sections/Harness/HarnessStatusReaders.h"

namespace {

using namespace kivo::harness;

struct ReaderCase {
  const char* name;
  std::string out;
  std::string err;
  int status;
  AuthResult expected;
};

kivo::GlueService::HarnessCommandResult run(const ReaderCase& c) { return {c.out, c.err, c.status}; }
std::optional<QString> info(const char* text) { return QString::fromUtf8(text); }

TEST(Readers, ClaudeCodeStatusJson) {
  const ReaderCase cases[] = {
      {"one object", R"({"loggedIn":true,"email":"me@example.com","orgId":"x"})", "", 0, {true, info("me@example.com")}},
      {"a line before it", "Update available\n{\"loggedIn\":true,\"email\":\"a@b.c\"}", "", 0, {true, info("a@b.c")}},
      {"stderr after it without a brace", R"({"loggedIn":true,"email":"a@b.c"})", "warning: slow", 0, {true, info("a@b.c")}},
      {"stderr after it with a brace", R"({"loggedIn":true,"email":"a@b.c"})", "warning: {x}", 0, {false, std::nullopt}},
      {"two objects", R"({"loggedIn":true} {"loggedIn":true})", "", 0, {false, std::nullopt}},
      {"brace before and none after", "} {\"loggedIn\":true", "", 0, {false, std::nullopt}},
      {"loggedIn as text", R"({"loggedIn":"true","email":"a@b.c"})", "", 0, {false, std::nullopt}},
      {"loggedIn missing", R"({"email":"a@b.c"})", "", 0, {false, std::nullopt}},
      {"loggedIn false", R"({"loggedIn":false})", "", 0, {false, std::nullopt}},
      {"exit 1 with loggedIn true", R"({"loggedIn":true,"email":"a@b.c"})", "", 1, {false, std::nullopt}},
      {"e-mail null", R"({"loggedIn":true,"email":null})", "", 0, {true, std::nullopt}},
      {"e-mail absent", R"({"loggedIn":true})", "", 0, {true, std::nullopt}},
      {"e-mail empty", R"({"loggedIn":true,"email":""})", "", 0, {true, info("")}},
      {"no output", "", "", 0, {false, std::nullopt}},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(readClaudeAuthStatus(run(c)), c.expected) << c.name;
}

TEST(Readers, CodexPhraseRule) {
  const ReaderCase cases[] = {
      {"no output", "", "", 0, {true, info("via ChatGPT")}},
      {"phrase and ChatGPT", "Logged in using ChatGPT", "", 0, {true, info("via ChatGPT")}},
      {"capitals and other words", "LOGGED IN USING   an API key  ", "", 0, {true, info("via an API key")}},
      {"phrase with nothing after", "Logged in using", "", 0, {true, info("via ChatGPT")}},
      {"later line holds it", "Codex 0.177\r\n\r\nlogged in using API key\n", "", 0, {true, info("via API key")}},
      {"no line holds it", "\n  Signed in somehow  \nmore", "", 0, {true, info("Signed in somehow")}},
      {"line separators", "first\u2028Logged in using x\u2029", "", 0, {true, info("via x")}},
      {"says not logged in, exit 0", "Not logged in", "", 0, {true, info("Not logged in")}},
      {"stderr only", "", "Logged in using ChatGPT Plus", 0, {true, info("via ChatGPT Plus")}},
      {"exit 1 with output", "Not logged in", "", 1, {false, std::nullopt}},
      {"exit 1 without output", "", "", 1, {false, std::nullopt}},
      // What codex 0.177.3 prints after "login --with-api-key", with its warning about a home
      // under /tmp first.
      {"a key given on its input, after a warning",
       "API key configured - sk-test-***23456\nAuthentication is checked when you send a request.",
       "WARNING: proceeding, even though we could not create PATH aliases: Cannot create Codex helper binaries\n", 0,
       {true, info("via an API key")}},
      {"only a warning", "", "WARNING: proceeding, even though we could not create PATH aliases\n", 0, {true, info("via ChatGPT")}},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(readCodexAuthStatus(run(c)), c.expected) << c.name;
}

TEST(Readers, LinesSplitAtEveryBreak) {
  EXPECT_EQ(nonEmptyLines(QString::fromUtf8("a\vb\fc\rd\r\ne\u0085f\u2028g\u2029h\n \n")),
            (QStringList{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

}  // namespace

namespace {

// What opencode 1.19.5 printed in a fresh home (see opencode_auth_list/README.md for how it was
// captured): boxed and coloured even on a pipe; "0 credentials" is not signed in.
std::string captured(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/app/tests/harness_panels/opencode_auth_list/" + name);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Readers, OpenCodeProviderList) {
  using namespace kivo::harness;
  const auto run = [](const std::string& name) {
    return kivo::GlueService::HarnessCommandResult{captured(name + ".out"), captured(name + ".err"),
                                                   std::stoi(captured(name + ".status"))};
  };
  const struct {
    const char* name;
    kivo::GlueService::HarnessCommandResult result;
    AuthResult expected;
  } cases[] = {
      {"captured: nothing stored", run("no-credentials"), {false, std::nullopt}},
      {"captured: a key in the environment", run("environment-key"), {true, QString("Providers: Anthropic")}},
      {"captured: two stored credentials", run("two-credentials"), {true, QString("Providers: Anthropic, OpenAI")}},
      {"without colours the last word is the method",
       {"\u250c  Credentials\n\u2502\n\u25cf  Amazon Bedrock api\n\u25cf  OpenAI oauth\n\u2514  2 credentials\n", "", 0},
       {true, QString("Providers: Amazon Bedrock, OpenAI")}},
      {"a provider stored and in the environment is named once",
       {captured("two-credentials.out") + captured("environment-key.out"), "", 0}, {true, QString("Providers: Anthropic, OpenAI")}},
      {"providers but a failed run", {captured("two-credentials.out"), "", 1}, {false, std::nullopt}},
      {"empty output", {"", "", 0}, {false, std::nullopt}},
      {"lines without a bullet name nothing", {"- anthropic\nProviders: 2\n", "", 0}, {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(readOpenCodeAuthStatus(c.result), c.expected) << c.name;
  EXPECT_EQ(plainTerminalText(QString::fromStdString(captured("no-credentials.out"))).trimmed(),
            QString("Credentials ~/.local/share/opencode/auth.json\n\n  0 credentials"));
}

// What a prompt drawn for a terminal leaves on a pipe: colours, cursor moves and erasing, a hidden
// cursor, a window title, a carriage return redraw.
TEST(Readers, TerminalControlsAreStripped) {
  const struct {
    const char* name;
    QString raw;
    QString shown;
  } cases[] = {
      {"colours and a reset", "\x1b[0m\x1b[1;36m\u25c6\x1b[39m  Select provider\x1b[22m\n", "\u25c6  Select provider\n"},
      {"cursor hidden, moved up, line erased", "\x1b[?25l\x1b[999D\x1b[2A\x1b[J\x1b[2KSearch: _\x1b[?25h", "Search: _"},
      {"a title and a link (OSC, BEL and ST ends)", "\x1b]0;opencode\x07see \x1b]8;;https://x.test\x1b\\here\x1b]8;;\x1b\\", "see here"},
      {"character set, keypad mode, saved cursor", "\x1b(B\x1b=\x1b" "7a\x1b" "8b", "ab"},
      {"CR LF becomes LF, a bare CR and other controls go", "one\r\ntwo\rthree\x07\x08\tend", "one\ntwothree\tend"},
      {"plain text, box characters and non-Latin text stay", "\u2502 caf\u00e9 \u25cf", "\u2502 caf\u00e9 \u25cf"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTerminalControls(c.raw), c.shown) << c.name;
}

TEST(Readers, OpenCodeProvidersFromItsConfiguration) {
  const struct {
    const char* name;
    const char* json;
    QStringList providers;
  } cases[] = {
      {"key under options", R"({"provider":{"anthropic":{"options":{"apiKey":"sk-1"}},"openai":{"options":{"apiKey":"k"}}}})",
       {"anthropic", "openai"}},
      {"blank, missing or non-text keys count not",
       R"({"provider":{"a":{"options":{"apiKey":"  "}},"b":{"options":{}},"c":{"options":{"apiKey":5}},"d":{"name":"D"},"e":1}})", {}},
      {"no provider object", R"({"provider":[1]})", {}},
      {"no JSON object", "[]", {}},
      {"broken JSON", "{\"provider\":", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(openCodeConfiguredProviders(QByteArray(c.json)), c.providers) << c.name;

  // The global file and the working folder's, a provider in both named once, any other file name
  // not read.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString config = root.filePath("config");
  const QString work = root.filePath("work");
  ASSERT_TRUE(QDir().mkpath(config + "/opencode") && QDir().mkpath(work));
  const auto write = [](const QString& path, const char* text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  EXPECT_EQ(readOpenCodeConfigProviders(config, work), QStringList{});
  write(config + "/opencode/opencode.json", R"({"provider":{"anthropic":{"options":{"apiKey":"sk-1"}}}})");
  write(work + "/opencode.json", R"({"provider":{"openai":{"options":{"apiKey":"k"}},"anthropic":{"options":{"apiKey":"x"}}}})");
  write(work + "/other.json", R"({"provider":{"groq":{"options":{"apiKey":"k"}}}})");
  EXPECT_EQ(readOpenCodeConfigProviders(config, work), (QStringList{"anthropic", "openai"}));
  EXPECT_EQ(readOpenCodeConfigProviders(config, QString()), QStringList{"anthropic"});

  // Combined with "auth list": a configured provider signs in also when the list is empty or the
  // run failed, and is named apart from the listed ones.
  const kivo::GlueService::HarnessCommandResult none{captured("no-credentials.out"), "", 0};
  const kivo::GlueService::HarnessCommandResult two{captured("two-credentials.out"), "", 0};
  EXPECT_EQ(readOpenCodeStatus(none, {}), (AuthResult{false, std::nullopt}));
  EXPECT_EQ(readOpenCodeStatus(none, {"anthropic"}), (AuthResult{true, QString("Providers in opencode.json: anthropic")}));
  EXPECT_EQ(readOpenCodeStatus({"", "boom", 1}, {"a", "b"}), (AuthResult{true, QString("Providers in opencode.json: a, b")}));
  EXPECT_EQ(readOpenCodeStatus(two, {"groq"}),
            (AuthResult{true, QString("Providers: Anthropic, OpenAI; in opencode.json: groq")}));
  EXPECT_EQ(readOpenCodeStatus(two, {}), (AuthResult{true, QString("Providers: Anthropic, OpenAI")}));
}

}  // namespace

namespace {

using namespace kivo::harness;

TEST(Readers, OpenClawGatewayToken) {
  const struct {
    const char* json;
    std::optional<QString> token;
  } cases[] = {
      {R"({"gateway":{"auth":{"token":"  abc \n"}},"other":1})", QString("abc")},
      {R"({"gateway":{"auth":{"token":" \n "}}})", std::nullopt},
      {R"({"gateway":{"auth":{"token":42}}})", std::nullopt},
      {R"({"gateway":{"auth":"abc"}})", std::nullopt},
      {R"({"gateway":{}})", std::nullopt},
      {R"([{"gateway":{"auth":{"token":"abc"}}}])", std::nullopt},
      {R"({"gateway":{"auth":{"token":"abc"}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openClawGatewayToken(QByteArray(c.json)), c.token) << c.json;
}

// Writes `text` to home/relative, making its folders.
void writeFile(const QString& home, const QString& relative, const QByteArray& text) {
  const QString path = QDir(home).filePath(relative);
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(Readers, CredentialFilesAreReadOnlyWhenRegularAndSmall) {
  QTemporaryDir home;
  const QString h = home.path();
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{false, std::nullopt}));

  // A FIFO in place of the file: refused at once instead of waiting for a writer.
  QDir().mkpath(h + "/.openclaw");
  ASSERT_EQ(::mkfifo(QFile::encodeName(h + "/.openclaw/openclaw.json").constData(), 0600), 0);
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{false, std::nullopt}));

  // Over 1 MiB: not read.
  QFile::remove(h + "/.openclaw/openclaw.json");
  QByteArray big = R"({"gateway":{"auth":{"token":"abc"}},"pad":")";
  big.append(QByteArray(1024 * 1024, 'x')).append("\"}");
  writeFile(h, ".openclaw/openclaw.json", big);
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{false, std::nullopt}));
  writeFile(h, ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"abc"}}})");
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{true, QString("Token detected")}));
}

}  // namespace
