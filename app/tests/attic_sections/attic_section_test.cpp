// The settings sections: order, raw values, icons and reading a raw value back.
#include <gtest/gtest.h>

#include "Attic/Sections/AtticSection.h"
#include "Services/Updates/LiveChannelUpdaterDelegate.h"

namespace {

using namespace kivo::attic;

// One table checks three sources against each other: the kAtticSections array, the lookup
// functions and the list of maps from the catalogue. "quorvel" is the one lower-case raw value, so
// its row must keep exactly that spelling.
TEST(AtticSection, SevenSectionsInOrder) {
  const struct {
    AtticSection section;
    const char* raw;
    const char* icon;
    const char* view;
  } expected[] = {
      {AtticSection::general, "General", "gearshape", "GeneralAtticSection"},
      {AtticSection::intelligence, "Intelligence", "brain", "ComputeAtticSection"},
      {AtticSection::integrations, "Integrations", "puzzlepiece.extension", "IntegrationsAtticSection"},
      {AtticSection::harness, "Harness", "terminal", "HarnessAtticSection"},
      {AtticSection::party, "Party", "bubble.left.and.bubble.right", "PartyAtticSection"},
      {AtticSection::ambrel, "Ambrel", "leaf", "AmbrelAtticSection"},
      {AtticSection::quorvel, "quorvel", "network", "QuorvelAtticSection"},
  };
  const QVariantList listed = AtticSectionCatalogue().sections();
  // Both sizes are asserted before the loop, because it indexes all three sequences with one
  // counter and a shorter one would be read past its end.
  ASSERT_EQ(listed.size(), std::ssize(expected));
  ASSERT_EQ(kAtticSections.size(), std::size(expected));
  for (size_t i = 0; i < kAtticSections.size(); ++i) {
    SCOPED_TRACE(expected[i].raw);
    EXPECT_EQ(kAtticSections[i], expected[i].section);
    EXPECT_EQ(rawValue(kAtticSections[i]), expected[i].raw);
    EXPECT_EQ(iconName(kAtticSections[i]), expected[i].icon);
    EXPECT_EQ(viewName(kAtticSections[i]), expected[i].view);
    EXPECT_EQ(listed[int(i)].toMap().value("id").toString(), expected[i].raw);
    EXPECT_EQ(listed[int(i)].toMap().value("icon").toString(), expected[i].icon);
    EXPECT_EQ(atticSectionFromRawValue(rawValue(kAtticSections[i])), kAtticSections[i]);
  }
}

TEST(AtticSection, OnlyExactRawValuesAreRead) {
  // Near misses of real values: other case, a space on either side, empty and unknown. "Quorvel"
  // fails although "General" is read, since matching is case-sensitive and nothing is trimmed.
  for (const char* raw : {"general", "GENERAL", "Quorvel", " General", "General ", "", "Settings"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(atticSectionFromRawValue(QString::fromLatin1(raw)), std::nullopt);
  }
}

// A section's view is its file in the module; the others have none until their file is added, and
// a view put in a section's place wins until it is taken back.
TEST(AtticSection, ViewsAreFoundByFileAndCanBeReplaced) {
  AtticSectionCatalogue catalogue;
  EXPECT_EQ(catalogue.viewUrl("General"), QUrl("qrc:/qt/qml/Kivo/Attic/Sections/GeneralAtticSection.qml"));
  EXPECT_EQ(catalogue.viewUrl("general"), QUrl());
  EXPECT_EQ(catalogue.blockUrl("AtticBlock"), QUrl("qrc:/qt/qml/Kivo/Attic/Sections/AtticBlock.qml"));
  for (const char* name : {"", "NoSuchBlock", "../AtticView", "Sections/AtticBlock"}) EXPECT_EQ(catalogue.blockUrl(name), QUrl()) << name;
  const QUrl fixture("file:///tmp/fixture.qml");
  catalogue.setViewUrl("Harness", fixture);
  // Only a known raw value can be given a view: this call has no effect, and the lookup of "Nope"
  // below stays empty.
  catalogue.setViewUrl("Nope", fixture);
  EXPECT_EQ(catalogue.viewUrl("Harness"), fixture);
  EXPECT_EQ(catalogue.viewUrl("Nope"), QUrl());
  catalogue.setViewUrl("Harness", QUrl());
  // Both sides are empty if the module has no such file, so the check holds whether or not the
  // harness view exists yet.
  EXPECT_EQ(catalogue.viewUrl("Harness"), catalogue.blockUrl("HarnessAtticSection"));
  EXPECT_EQ(catalogue.icon("quorvel"), "network");
  EXPECT_EQ(catalogue.icon("Quorvel"), "");
}

// The update delegate: the handler clears the flag and itself before it runs, and runs once.
TEST(LiveChannelUpdaterDelegate, HandlerRunsOnceAfterClearing) {
  // The delegate is shared, so the checks below rely on no handler being pending at the start, and
  // the test ends with it cleared again.
  auto* delegate = kivo::LiveChannelUpdaterDelegate::shared();
  int changes = 0;
  QObject::connect(delegate, &kivo::LiveChannelUpdaterDelegate::readyChanged, [&] { ++changes; });
  EXPECT_FALSE(delegate->isUpdateReadyToInstall());
  EXPECT_FALSE(delegate->runImmediateInstallHandler());
  EXPECT_EQ(changes, 0);
  int runs = 0;
  // Starts as true, so the check for false below passes only if the handler really ran and saw the
  // cleared state.
  bool readyWhileRunning = true;
  delegate->updateWillInstallOnQuit([&] {
    ++runs;
    readyWhileRunning = delegate->isUpdateReadyToInstall() || delegate->hasImmediateInstallHandler();
  });
  EXPECT_TRUE(delegate->isUpdateReadyToInstall());
  EXPECT_TRUE(delegate->hasImmediateInstallHandler());
  EXPECT_TRUE(delegate->runImmediateInstallHandler());
  EXPECT_FALSE(delegate->runImmediateInstallHandler());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(readyWhileRunning);
  // One change when the handler arrived and one when it was cleared to run; the second, refused
  // run adds none.
  EXPECT_EQ(changes, 2);
  delegate->updateWillInstallOnQuit([&] { ++runs; });
  // A relaunch drops the pending handler without calling it, so runs stays at 1.
  delegate->willRelaunch();
  EXPECT_FALSE(delegate->isUpdateReadyToInstall());
  EXPECT_FALSE(delegate->runImmediateInstallHandler());
  EXPECT_EQ(runs, 1);
}

}  // namespace
