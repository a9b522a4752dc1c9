// The catalog and registry cards: tags, texts and the install control on a scripted core.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Attic/Sections/Integrations/Cards/EntryCardState.h"
#include "event_wait.hpp"
#include "registry_form_fixture.hpp"

namespace {

using kivo::EntryCardState;
using kivo::EntryInstallBackend;
using kivo::splitCsv;

TEST(EntryCards, SplitCsvKeepsTrimmedItemsInOrder) {
  struct Case {
    std::optional<QString> text;
    QStringList items;
  };
  // No text, empty text and text of only commas and spaces all give an empty list. Spaces inside
  // an item stay, a newline is trimmed like a space, and a repeated item is kept, so callers must
  // not expect unique tags.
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
  // Four categories go in and three tags are expected, so the card cuts the list after the third.
  // The null author and the empty version both read as empty text.
  registry.setEntry({{"name", "io.example/server"}, {"title", "  Example  "}, {"description", "\n  Does things \n"},
                     {"categories", "a, b, c, d"}, {"version", ""}, {"author", QVariant()}});
  EXPECT_EQ(registry.titleText(), "Example");
  EXPECT_EQ(registry.descriptionText(), "Does things");
  EXPECT_EQ(registry.tags(), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(registry.version(), "");
  EXPECT_EQ(registry.author(), "");
  EXPECT_EQ(registry.buttonTitle(), "Install");
  // A title of only spaces counts as missing and the name takes its place, untrimmed, although a
  // real title is trimmed.
  registry.setEntry({{"name", " raw name "}, {"title", "   "}, {"description", "  "}});
  EXPECT_EQ(registry.titleText(), " raw name ");
  EXPECT_EQ(registry.descriptionText(), "No description provided.");
  EXPECT_TRUE(registry.tags().isEmpty());

  EntryCardState catalog;
  // Without setKind the card is a catalog card: it takes its heading from name even when a title
  // is present, and its tags from category instead of categories.
  catalog.setEntry({{"id", "c1"}, {"name", " Catalog "}, {"title", "ignored"}, {"category", "x,y"}, {"recommended", true}});
  EXPECT_EQ(catalog.titleText(), " Catalog ");
  EXPECT_EQ(catalog.tags(), (QStringList{"x", "y"}));
  EXPECT_TRUE(catalog.recommended());
  EXPECT_EQ(catalog.buttonTitle(), "Add");
}

TEST(EntryCards, InstallShowsTheErrorOrInstalledAndReportsEveryAttempt) {
  // Answers are handed out in this order, one per install that reaches the backend: neither row
  // nor reason, a reason alone, then a row. The first makes the card fall back to its own text,
  // Install failed.
  std::vector<kivo::GlueService::CuratedInstall> answers{{std::nullopt, std::nullopt}, {std::nullopt, "Already there"}};
  kivo::GlueService::Integration row;
  row.id = "new-1";
  row.name = "Fresh";
  answers.push_back({row, std::nullopt});
  std::vector<std::string> asked;
  size_t next = 0;
  // The callbacks hold references to this test's locals and the backend is shared by all cards, so
  // it has to be reset before the test returns.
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
    // Installing is set within install() itself, before any event is handled; that is what lets
    // the second click be ignored.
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
  // Six clicks were made, two in each of the two rounds, one that succeeded and one after it, yet
  // only three reached the backend.
  EXPECT_EQ(asked, (std::vector<std::string>{"c1", "c1", "c1"}));
  ASSERT_EQ(installed.size(), 3);
  // A failed attempt is reported too, with an empty map; a listener tells success by the row being
  // filled.
  EXPECT_TRUE(installed[0].at(0).toMap().isEmpty());
  EXPECT_EQ(installed[2].at(0).toMap().value("id").toString(), "new-1");

  // A registry card installs by name and keeps no error text.
  EntryCardState registry;
  registry.setKind("registry");
  registry.setEntry({{"name", "io.example/server"}});
  // This backend supplies no registryForm, so the card installs straight away by name instead of
  // opening a form. The answer has no place for a reason, hence the empty error below.
  registry.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !registry.isInstalling(); }));
  EXPECT_EQ(registry.installError(), "");
  EXPECT_FALSE(registry.showsInstalled());
  EXPECT_EQ(asked.back(), "io.example/server");

  EntryCardState already;
  // An entry marked installed from outside is refused like one this card installed itself.
  already.setInstalled(true);
  already.install();
  EXPECT_FALSE(already.isInstalling());
  EntryCardState::setBackendForTesting(std::nullopt);
}

// A registry entry that asks for values opens its form; Install waits for the required ones and
// sends every value under its key; a failed install shows the core's reason, as does an entry the
// core cannot offer (an sse-only remote).
TEST(EntryCards, RegistryInstallFormAsksThenInstallsWithTheValues) {
  // The argument becomes the default of the X-Region input, which the form then shows as already
  // filled in.
  kivo::GlueService::RegistryInstallForm form = entry_card_test::hybridForm("us-east-1");
  form.skipped = {"Remote https://h/sse is skipped: it uses the SSE transport, which Kivo's MCP client does not speak"};
  std::vector<std::map<std::string, std::string>> sent;
  std::vector<kivo::GlueService::CuratedInstall> answers;
  // The first submit fails with this reason and the second succeeds. The card is expected to show
  // the text without its leading "Install error: ".
  answers.push_back({std::nullopt, "Install error: Registry entry 'io.example/hybrid' needs a value for X-API-Key"});
  kivo::GlueService::Integration row;
  row.id = "int_1";
  row.name = "Hybrid";
  answers.push_back({row, std::nullopt});
  size_t next = 0;
  // The two plain installers answer with nothing, so a card that skipped the form could not reach
  // the success expected below.
  EntryCardState::setBackendForTesting(EntryInstallBackend{
      .installCurated = [](const std::string&) { return kivo::GlueService::CuratedInstall{}; },
      .installRegistry = [](const std::string&) { return std::optional<kivo::GlueService::Integration>{}; },
      .registryForm = [&](const std::string& name) -> std::expected<kivo::GlueService::RegistryInstallForm, std::string> {
        if (name == "io.example/sse-only")
          return std::unexpected("Install error: No usable package or remote for registry entry 'io.example/sse-only': Remote is skipped");
        return form;
      },
      .installRegistryWithValues = [&](const std::string&, const std::map<std::string, std::string>& values) {
        sent.push_back(values);
        return answers[next++];
      }});

  EntryCardState card;
  card.setKind("registry");
  card.setEntry({{"name", "io.example/hybrid"}});
  QSignalSpy installed(&card, &EntryCardState::installed);
  card.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.formOpen(); }));
  // While the form waits for the user the card is not installing, or the submit would be held back
  // as a second click.
  EXPECT_FALSE(card.isInstalling());
  ASSERT_EQ(card.formInputs().size(), 2);
  const QVariantMap first = card.formInputs()[0].toMap();
  EXPECT_EQ(first.value("name").toString(), "X-API-Key");
  EXPECT_TRUE(first.value("isSecret").toBool());
  EXPECT_TRUE(first.value("isRequired").toBool());
  EXPECT_EQ(card.formInputs()[1].toMap().value("choices").toStringList(), (QStringList{"us-east-1", "eu-west-1"}));
  EXPECT_EQ(card.formSkipped().size(), 1);
  EXPECT_EQ(card.formValue("header.X-Region"), "us-east-1");  // the default, shown
  EXPECT_FALSE(card.canSubmitForm());                          // the key is required
  // submitForm() checks the required values itself and does not rely on the caller having asked
  // canSubmitForm().
  card.submitForm();
  EXPECT_TRUE(sent.empty());

  // A value of only spaces counts as missing for a required input.
  card.setFormValue("header.X-API-Key", "   ");
  EXPECT_FALSE(card.canSubmitForm());
  card.setFormValue("header.X-API-Key", "key-1");
  EXPECT_TRUE(card.canSubmitForm());
  card.submitForm();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !card.isInstalling(); }));
  EXPECT_EQ(card.installError(), "Registry entry 'io.example/hybrid' needs a value for X-API-Key");
  EXPECT_TRUE(card.formOpen());
  // The form stayed open with its values, so the retry sends key-1 again without it being typed
  // anew.
  card.submitForm();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.didInstall(); }));
  EXPECT_FALSE(card.formOpen());
  EXPECT_EQ(card.installError(), "");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (std::map<std::string, std::string>{{"header.X-API-Key", "key-1"}, {"header.X-Region", "us-east-1"}}));
  // One report for each submit; opening the form and the refused submit gave none.
  ASSERT_EQ(installed.size(), 2);
  EXPECT_EQ(installed[1].at(0).toMap().value("id").toString(), "int_1");

  EntryCardState sse;
  sse.setKind("registry");
  sse.setEntry({{"name", "io.example/sse-only"}});
  // An entry without a form ends the attempt at once: the reason takes the form's place and
  // nothing is sent.
  sse.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return !sse.isInstalling(); }));
  EXPECT_FALSE(sse.formOpen());
  EXPECT_EQ(sse.installError(), "No usable package or remote for registry entry 'io.example/sse-only': Remote is skipped");

  // Cancel closes the form and forgets the values.
  EntryCardState other;
  other.setKind("registry");
  other.setEntry({{"name", "io.example/hybrid"}});
  other.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return other.formOpen(); }));
  // Typed but never submitted, so after the cancel the value must read as empty rather than come
  // back with the next form.
  other.setFormValue("header.X-API-Key", "typed");
  other.cancelForm();
  EXPECT_FALSE(other.formOpen());
  EXPECT_EQ(other.formValue("header.X-API-Key"), "");
  EntryCardState::setBackendForTesting(std::nullopt);
}

// A stdio entry shows the whole command it will run before anything runs, even when it asks for
// nothing; a word a shell would split is quoted.
TEST(EntryCards, TheFormShowsTheCommandBeforeItRuns) {
  kivo::GlueService::RegistryInstallForm form;
  form.name = "io.example/runner";
  form.transport = "stdio";
  // The last two words need quoting. The one with a space is wrapped in single quotes; in the
  // other the quote is closed, an escaped quote added and a new one opened, giving 'it'\''s'. The
  // rest, with their dashes, = and @, stay bare.
  form.command = {"npx", "-y", "--node-version=20", "pkg@1.0.0", "--dir", "<target dir>", "it's"};
  int installs = 0;
  EntryCardState::setBackendForTesting(EntryInstallBackend{
      .installCurated = [](const std::string&) { return kivo::GlueService::CuratedInstall{}; },
      .installRegistry = [](const std::string&) { return std::optional<kivo::GlueService::Integration>{}; },
      .registryForm = [&](const std::string&) -> std::expected<kivo::GlueService::RegistryInstallForm, std::string> { return form; },
      .installRegistryWithValues = [&](const std::string&, const std::map<std::string, std::string>&) {
        ++installs;
        kivo::GlueService::Integration row;
        row.id = "int_2";
        return kivo::GlueService::CuratedInstall{row, std::nullopt};
      }});
  EntryCardState card;
  card.setKind("registry");
  card.setEntry({{"name", "io.example/runner"}});
  card.install();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.formOpen(); }));
  // The form is open and nothing has run yet: the installer is reached only through submitForm().
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(card.formCommand().toStdString(), R"(Runs: npx -y --node-version=20 pkg@1.0.0 --dir '<target dir>' 'it'\''s')");
  // The form has no inputs, so no required value is missing and it can be submitted at once.
  EXPECT_TRUE(card.canSubmitForm());
  card.submitForm();
  ASSERT_TRUE(kivo_test::waitFor([&] { return card.didInstall(); }));
  EXPECT_EQ(installs, 1);
  EntryCardState::setBackendForTesting(std::nullopt);
}

}  // namespace
