// The content store and the default prompts on the real core.
#include <fstream>

#include "Services/Glue/Core/Content.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Qt/ContentUrl.h"
#include "party_core.hpp"

namespace {

using namespace kivo::GlueService;
using party_test::PartyCore;

TEST(Content, StoresByContentAndResolvesOnlyWellFormedReferences) {
  PartyCore core(false);
  if (core.skipped) GTEST_SKIP() << "one core per process";
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  const auto file = core.root.root() / "Notes.TXT";
  std::ofstream(file) << "some notes";
  const auto copy = core.root.root() / "copy.txt";
  std::ofstream(copy) << "some notes";

  auto ref = storeContent(file);
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->starts_with("kivo://content/")) << *ref;
  EXPECT_TRUE(ref->ends_with(".txt")) << *ref;
  // The same bytes, stored again or through a URL, give the one reference.
  EXPECT_EQ(storeContent(file), ref);
  EXPECT_EQ(storeContent(QUrl::fromLocalFile(QString::fromStdString(copy.string()))), ref);
  EXPECT_FALSE(storeContent(QUrl("https://example.com/x.txt")));
  EXPECT_FALSE(storeContent(core.root.root() / "missing.txt"));

  auto path = getContentPath(*ref);
  ASSERT_TRUE(path);
  std::ifstream in(*path);
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, "some notes");
  auto url = getContentUrl(*ref);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->toLocalFile().toStdString(), path->string());
  EXPECT_TRUE(contentExists(*ref));

  // Without the scheme the name alone resolves too; references that are not a hash name, or
  // that climb out of the store, resolve to nothing.
  EXPECT_EQ(getContentPath(ref->substr(std::string("kivo://content/").size())), path);
  const std::string missing = "kivo://content/" + std::string(64, 'a') + ".txt";
  for (const std::string& bad : {std::string(), missing, std::string("kivo://content/../kivo.db"), std::string("../kivo.db"),
                                 std::string("kivo://content/notes.txt"), std::string("kivo://content/") + std::string(64, 'g') + ".txt"}) {
    EXPECT_FALSE(getContentPath(bad)) << bad;
    EXPECT_FALSE(contentExists(bad)) << bad;
  }
  EXPECT_TRUE(lines.empty());
  setLogSink({});
}

TEST(Content, DefaultPromptsHoldTheirPlaceholders) {
  PartyCore core(false);
  if (core.skipped) GTEST_SKIP() << "one core per process";
  for (const std::string& prompt : {getDefaultPartyPrompt(), getDefaultModeratorPrompt()}) {
    EXPECT_NE(prompt.find("{{participants}}"), std::string::npos);
    EXPECT_NE(prompt.find("{{agent_name}}"), std::string::npos);
  }
  EXPECT_NE(getDefaultPartyPrompt(), getDefaultModeratorPrompt());
}

}  // namespace
