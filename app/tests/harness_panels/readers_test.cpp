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

TEST(Readers, ZeroClawTokenLines) {
  const struct {
    const char* text;
    std::optional<QString> token;
  } cases[] = {
      {"[gateway]\npaired_tokens = [\"zc_1\"]\n", QString("[\"zc_1\"]")},
      {"token = \"abc\"", QString("abc")},
      {"# token = \"old\"\nTOKEN='new'", QString("new")},
      {"api_token =   \nauth: Bearer  xyz  ", QString("xyz")},
      {"auth = Bearer  xyz", QString("Bearer  xyz")},
      {"Authorization: bearer \"q\\\"r\"", QString("q\\\"r")},
      {"token_file\npassword = secret", std::nullopt},
      {"bearer", std::nullopt},
      {"token = \"\"", std::nullopt},
      {"x = 1\r\ntoken = a # note", QString("a # note")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zeroClawToken(QString::fromUtf8(c.text)), c.token) << c.text;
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
  EXPECT_EQ(readZeroClawPairing(h), (AuthResult{false, std::nullopt}));

  // A FIFO in place of each file: refused at once instead of waiting for a writer.
  QDir().mkpath(h + "/.openclaw");
  QDir().mkpath(h + "/.config/zeroclaw");
  ASSERT_EQ(::mkfifo(QFile::encodeName(h + "/.openclaw/openclaw.json").constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(h + "/.config/zeroclaw/config.toml").constData(), 0600), 0);
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{false, std::nullopt}));
  // The first ZeroClaw file is no regular file: the second one still counts.
  writeFile(h, ".zeroclaw/config.toml", "token = \"t\"\n");
  EXPECT_EQ(readZeroClawPairing(h), (AuthResult{true, QString("Paired")}));

  // Over 1 MiB: not read.
  QFile::remove(h + "/.openclaw/openclaw.json");
  QByteArray big = R"({"gateway":{"auth":{"token":"abc"}},"pad":")";
  big.append(QByteArray(1024 * 1024, 'x')).append("\"}");
  writeFile(h, ".openclaw/openclaw.json", big);
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{false, std::nullopt}));
  writeFile(h, ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":"abc"}}})");
  EXPECT_EQ(readOpenClawTokenState(h), (AuthResult{true, QString("Token detected")}));

  // Not UTF-8: the next file is read.
  QFile::remove(h + "/.config/zeroclaw/config.toml");
  writeFile(h, ".config/zeroclaw/config.toml", "token = \"\xff\xfe\"\n");
  writeFile(h, ".zeroclaw/config.toml", "# none\n");
  EXPECT_EQ(readZeroClawPairing(h), (AuthResult{false, std::nullopt}));
}

}  // namespace

#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <future>

#include "event_wait.hpp"

namespace {

using namespace kivo::harness;

// A gateway stand-in answering every request with `answer`, keeping the last request's text.
struct Gateway {
  explicit Gateway(QByteArray answer) : answer_(std::move(answer)) {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      QTcpSocket* s = server.nextPendingConnection();
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        request += s->readAll();
        if (!request.contains("\r\n\r\n")) return;
        ++requests;
        s->write(answer_);
        s->flush();
        s->disconnectFromHost();
      });
    });
  }
  QTcpServer server;
  QByteArray answer_;
  QByteArray request;
  int requests = 0;
};

std::optional<QString> pairWhileServing(qint64 port, const QString& code) {
  auto done = std::async(std::launch::async, [&] { return pairZeroClaw(port, code); });
  EXPECT_TRUE(kivo_test::waitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return done.get();
}

TEST(Pairing, AnswersAndTheirTexts) {
  const struct {
    const char* name;
    QByteArray answer;
    std::optional<QString> error;
  } cases[] = {
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", QString("Pairing failed (HTTP 401).")},
      {"a redirect is not followed",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n",
       QString("Pairing failed (HTTP 302).")},
  };
  const QByteArray savedProxy = qgetenv("http_proxy");
  qputenv("http_proxy", "http://127.0.0.1:9");  // unused: the gateway is reached directly
  for (const auto& c : cases) {
    Gateway gateway(c.answer);
    EXPECT_EQ(pairWhileServing(gateway.server.serverPort(), "  123456 \n"), c.error) << c.name;
    EXPECT_EQ(gateway.requests, 1) << c.name;
    EXPECT_TRUE(gateway.request.startsWith("POST /pair HTTP/1.1\r\n")) << c.name;
    EXPECT_TRUE(gateway.request.contains("\r\nX-Pairing-Code: 123456\r\n")) << c.name;
  }
  qputenv("http_proxy", savedProxy);
  // No listener: the port of a server just closed.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost);
  const quint16 port = closed.serverPort();
  closed.close();
  EXPECT_EQ(pairWhileServing(port, "1"), QString("Pairing failed."));
  for (qint64 bad : {0LL, -1LL, 65536LL}) EXPECT_EQ(pairZeroClaw(bad, "1"), QString("Invalid gateway URL.")) << bad;
  EXPECT_EQ(zeroClawPairingUrl(3000), QString("http://127.0.0.1:3000/pair"));
}

}  // namespace
