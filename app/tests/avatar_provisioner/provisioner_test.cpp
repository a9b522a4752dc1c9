// The avatar provisioner against a loopback avatar host: which address each id asks for, what each
// answer does (stored and recorded, silent, logged), bounds on the body, and no file left behind.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>

#include "Services/AvatarProvisioner.h"
#include "Services/Glue/Core/Content.h"
#include "roster_core_support.hpp"
#include "testing/fake_backend.hpp"
#include "testing/scoped_env.hpp"

namespace {

using namespace kivo;

const std::string kFolder = "/storage/v1/object/public/avatars/";

GlueService::Agent agent(const std::string& id, const std::string& avatarRef = "") {
  GlueService::Agent a;
  a.id = id;
  a.avatar_ref = avatarRef;
  return a;
}

// A pass over scripted agents and a scripted content store, watching the printed lines and the
// temporary folder.
class Provisioner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files land in this test's own folder, so leftovers() sees a download that was not
    // removed.
    tmpEnv_.set("TMPDIR", tmp_.path().toUtf8().constData());
    GlueService::setLogSink([this](const std::string& line) {
      // The pass runs asynchronously, so a line may be logged from another thread while the test
      // reads the list.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The sink holds a pointer to this fixture, so it is taken out before the fixture is destroyed.
  void TearDown() override { GlueService::setLogSink({}); }

  // The callbacks write to the fixture's members, so a pass started with these options must end
  // before the fixture does; run() waits for that.
  AvatarProvisioner::Options options(std::vector<GlueService::Agent> agents) {
    AvatarProvisioner::Options o;
    o.baseUrl = QUrl(QString::fromStdString(host_.base_url()));
    o.allAgents = [agents] { return agents; };
    o.storeContent = [this](const std::filesystem::path& path) -> std::optional<std::string> {
      QFile file(QString::fromStdString(path.string()));
      if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
      // The bytes are read during the call and kept before the refusal is checked, so a refused
      // store still shows what it was given.
      stored_.push_back(file.readAll().toStdString());
      if (refuseStore_) return std::nullopt;
      // The number is the count of stored bodies, so the first one after stored_ is cleared gets
      // 1.png.
      return "kivo://content/" + std::to_string(stored_.size()) + ".png";
    };
    o.updateAvatar = [this](const std::string& id, const std::string& ref) { updates_.push_back(id + " " + ref); };
    return o;
  }
  void run(const AvatarProvisioner::Options& o) { AvatarProvisioner::provisionDefaultsAsync(o).waitForFinished(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    // Taking the lines also empties the list, so each call returns only what was logged since the
    // last one.
    return std::exchange(lines_, {});
  }
  QStringList leftovers() const { return QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir tmp_;
  testing_support::ScopedEnv tmpEnv_;
  testing_support::FakeBackend host_;
  std::vector<std::string> stored_;
  std::vector<std::string> updates_;
  bool refuseStore_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An id can't leave its place in the path: the slash of "../x" becomes %2F, giving ..%2Fx.png, and
// ".." simply turns into the file name ...png. An unencoded "?" would start a query and a "#"
// would cut off the rest.
TEST_F(Provisioner, EachIdIsOneEncodedSegment) {
  run(options({agent("a/b"), agent("../x"), agent("q?x"), agent("h#1"), agent(".."), agent("plain-1")}));
  std::vector<std::string> paths;
  for (const auto& r : host_.requests()) {
    paths.push_back(r.path);
    EXPECT_FALSE(r.has_query);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{kFolder + "a%2Fb.png", kFolder + "..%2Fx.png", kFolder + "q%3Fx.png",
                                             kFolder + "h%231.png", kFolder + "...png", kFolder + "plain-1.png"}));
  EXPECT_TRUE(lines().empty());  // 404s are silent
  EXPECT_TRUE(updates_.empty());
  EXPECT_TRUE(leftovers().isEmpty());
}

// Only scheme, host and port are taken from the base: the one ending in /ignored loses that path
// but keeps port 8080, and its scheme becomes lower case. A scheme other than http or https, a
// missing host or an empty id gives an empty URL.
TEST_F(Provisioner, AddressesOnlyOverHttpWithAHost) {
  const struct {
    const char* base;
    const char* id;
    const char* url;
  } cases[] = {
      {"https://cdn.example.com", "ada", "https://cdn.example.com/storage/v1/object/public/avatars/ada.png"},
      {"HTTP://cdn.example.com:8080/ignored", "a b", "http://cdn.example.com:8080/storage/v1/object/public/avatars/a%20b.png"},
      {"ftp://cdn.example.com", "ada", ""},
      {"file:///tmp", "ada", ""},
      {"http://", "ada", ""},
      {"not a url", "ada", ""},
      {"https://cdn.example.com", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const QUrl url = AvatarProvisioner::avatarUrl(QUrl(c.base), QString::fromUtf8(c.id));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.url);
  }
  auto o = options({agent("ada")});
  o.baseUrl = QUrl("ftp://127.0.0.1");
  run(o);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(host_.requests().empty());
}

TEST_F(Provisioner, AnswersTable) {
  // 208 bytes in all: above the 100-byte limit of the oversized case and far below 4 << 20, which
  // is 4194304.
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'p');
  const struct {
    const char* name;
    testing_support::ScriptedAnswer answer;
    qint64 maxBytes;
    bool refuseStore;
    std::vector<std::string> lines;
    std::vector<std::string> updates;
  } cases[] = {
      {"stored", {200, png.toStdString(), "image/png"}, 4 << 20, false,
       {"[AvatarProvisioner] Provisioned avatar for ada: kivo://content/1.png"}, {"ada kivo://content/1.png"}},
      {"missing", {404, "no such object", "text/plain"}, 4 << 20, false, {}, {}},
      {"server error", {500, "boom", "text/plain"}, 4 << 20, false, {"[AvatarProvisioner] Unexpected status 500 for ada"}, {}},
      {"oversized", {200, png.toStdString(), "image/png"}, 100, false,
       {"[AvatarProvisioner] Download error for ada: Avatar larger than 100 bytes"}, {}},
      {"store refused", {200, png.toStdString(), "image/png"}, 4 << 20, true,
       {"[AvatarProvisioner] Failed to store avatar in content system"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.answer(kFolder + "ada.png", c.answer);
    host_.clear_requests();
    // Reset for each case, since the expected reference ends in 1.png only if stored_ starts
    // empty.
    stored_.clear();
    updates_.clear();
    refuseStore_ = c.refuseStore;
    auto o = options({agent("ada"), agent("has-one", "kivo://content/old.png")});
    o.maxBytes = c.maxBytes;
    run(o);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(updates_, c.updates);
    ASSERT_EQ(host_.requests().size(), 1U);  // the agent with an avatar is never fetched
    // Holds for "stored" and "store refused", which both hand the whole body to the store. The
    // oversized case also has status 200, but its limit of 100 keeps it out.
    if (c.answer.status == 200 && c.maxBytes > 1000) {
      ASSERT_EQ(stored_.size(), 1U);
      EXPECT_EQ(stored_[0], png.toStdString());  // the whole body reached the store
    } else {
      EXPECT_TRUE(stored_.empty());
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
  }
}

TEST_F(Provisioner, AHostThatDoesNotAnswerIsADownloadError) {
  auto o = options({agent("ada")});
  {
    // The host is destroyed at the end of this block and only its address is kept, so the pass
    // asks a port where it no longer listens.
    testing_support::FakeBackend gone;
    o.baseUrl = QUrl(QString::fromStdString(gone.base_url()));
  }
  run(o);
  const auto printed = lines();
  ASSERT_EQ(printed.size(), 1U);
  // Only the start of the line is compared, because the text after it depends on how the
  // connection failed.
  EXPECT_EQ(printed[0].rfind("[AvatarProvisioner] Download error for ada: ", 0), 0U) << printed[0];
  EXPECT_TRUE(leftovers().isEmpty());
}

// On the real core: the agent without an avatar gets the stored picture's reference and the source
// "cdn"; the agent with one is left alone.
class ProvisionerOnCore : public roster_test::RealRoster {};

TEST_F(ProvisionerOnCore, StoresAndRecordsTheDefaultAvatar) {
  auto bare = GlueService::createAgent(GlueService::CreateAgentConfig{"Bare", "", std::nullopt, 1, 0, true, "ambrel", std::nullopt});
  ASSERT_TRUE(bare) << bare.error().text();
  const GlueService::Agent dressed = make("Dressed");
  testing_support::FakeBackend host;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'q');
  // The path contains the id of the created agent, so the answer can be scripted only once that
  // agent exists.
  host.answer(kFolder + bare->id + ".png", {200, png, "image/png"});
  // Starts from the default options, so storing and recording go through the real core; just the
  // host is replaced.
  auto o = AvatarProvisioner::defaults();
  o.baseUrl = QUrl(QString::fromStdString(host.base_url()));
  AvatarProvisioner::provisionDefaultsAsync(o).waitForFinished();

  const auto after = GlueService::getAgent(bare->id);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->source, "cdn");
  // The recorded reference is followed back to a file, which shows that it leads to the downloaded
  // bytes and not only that some value was written.
  const auto path = GlueService::getContentPath((*after)->avatar_ref);
  ASSERT_TRUE(path);
  QFile file(QString::fromStdString(path->string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), png);
  EXPECT_EQ(host.requests_to(kFolder + dressed.id + ".png").size(), 0U);
  const auto untouched = GlueService::getAgent(dressed.id);
  ASSERT_TRUE(untouched && *untouched);
  EXPECT_EQ((*untouched)->avatar_ref, "kivo://content/default-agent.png");
}

}  // namespace
