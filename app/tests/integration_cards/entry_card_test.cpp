// The catalog and registry cards: tags, texts and the install control on a scripted core.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Attic/Sections/Integrations/Cards/EntryCardState.h"
#include "event_wait.hpp"

namespace {

using kivo::EntryCardState;
using kivo::EntryInstallBackend;
using kivo::splitCsv;

TEST(EntryCards, SplitCsvKeepsTrimmedItemsInOrder) {
  struct Case {
    std::optional<QString> text;
    QStringList items;
  };
  const std::vector<Case> cases{
      {std::nullopt, {}},
      {"", {}},
      {" , ,, ", {}},
      {" dev tools , search,,files, ", {"dev tools", "search", "files"}},
      {"a\n,b,a", {"a", "b", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCsv(c.text), c.items) << c.text.value_or("<none>").toStdString();
}

TEST(EntryCards, TextsOfCatalogAndRegistryCards) {
  EntryCardState registry;
  registry.setKind("registry");
  registry.setEntry({{"name", "io.example/server"}, {"title", "  Example  "}, {"description", "\n  Does things \n"},
                     {"categories", "a, b, c, d"}, {"version", ""}, {"author", QVariant()}});
  EXPECT_EQ(registry.titleText(), "Example");
  EXPECT_EQ(registry.descriptionText(), "Does things");
  EXPECT_EQ(registry.tags(), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(registry.version(), "");
  EXPECT_EQ(registry.author(), "");
  EXPECT_EQ(registry.buttonTitle(), "Install");
  registry.setEntry({{"name", " raw name "}, {"title", "   "}, {"description", "  "}});
  EXPECT_EQ(registry.titleText(), " raw name ");
  EXPECT_EQ(registry.descriptionText(), "No description provided.");
  EXPECT_TRUE(registry.tags().isEmpty());

  EntryCardState catalog;
  catalog.setEntry({{"id", "c1"}, {"name", " Catalog "}, {"title", "ignored"}, {"category", "x,y"}, {"recommended", true}});
  EXPECT_EQ(catalog.titleText(), " Catalog ");
  EXPECT_EQ(catalog.tags(), (QStringList{"x", "y"}));
  EXPECT_TRUE(catalog.recommended());
  EXPECT_EQ(catalog.buttonTitle(), "Add");
}

TEST(EntryCards, InstallShowsTheErrorOrInstalledAndReportsEveryAttempt) {
  std::vector<kivo::GlueService::CuratedInstall> answers{{std::nullopt, std::nullopt}, {std::nullopt, "Already there"}};
  kivo::GlueService::Integration row;
  row.id = "new-1";
  row.name = "Fresh";
  answers.push_back({row, std::nullopt});
  std::vector<std::string> asked;
  size_t next = 0;
  EntryCardState::setBackendForTesting(EntryInstallBackend{
      .installCurated = [&](const std::string& id) {
        asked.push_back(id);
        return answers[next++];
      },
      .installRegistry = [&](const std::string& name) -> std::optional<kivo::GlueService::Integration> {
        asked.push_back(name);
        return std::nullopt;
      }});

  EntryCardState card;
  card.setEntry({{"id", "c1"}, {"name", "Catalog"}});
  QSignalSpy installed(&card, &EntryCardState::installed);
  const QStringList errors{"Install failed", "Already there"};
  for (const QString& error : errors) {
    card.install();
    EXPECT_TRUE(card.isInstalling());
    card.install();  // ignored while installing
    ASSERT_TRUE(kivo_test::waitFor([&] { return !card.isInstalling(); }));
    EXPECT_EQ(card.installError(), error);
    EXPECT_FALSE(card.showsInstalled());
  }
  card.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.didInstall(); }));
  EXPECT_EQ(card.installError(), "");
  EXPECT_TRUE(card.showsInstalled());
  card.install();  // installed: nothing more
  EXPECT_EQ(asked, (std::vector<std::string>{"c1", "c1", "c1"}));
  ASSERT_EQ(installed.size(), 3);
  EXPECT_TRUE(installed[0].at(0).toMap().isEmpty());
  EXPECT_EQ(installed[2].at(0).toMap().value("id").toString(), "new-1");

  // A registry card installs by name and keeps no error text.
  EntryCardState registry;
  registry.setKind("registry");
  registry.setEntry({{"name", "io.example/server"}});
  registry.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !registry.isInstalling(); }));
  EXPECT_EQ(registry.installError(), "");
  EXPECT_FALSE(registry.showsInstalled());
  EXPECT_EQ(asked.back(), "io.example/server");

  EntryCardState already;
  already.setInstalled(true);
  already.install();
  EXPECT_FALSE(already.isInstalling());
  EntryCardState::setBackendForTesting(std::nullopt);
}

}  // namespace
