// The settings sections: order, raw values, icons and reading a raw value back.
#include <gtest/gtest.h>

#include "Attic/Sections/AtticSection.h"

namespace {

using namespace kivo::attic;

TEST(AtticSection, SevenSectionsInOrder) {
  const struct {
    AtticSection section;
    const char* raw;
    const char* icon;
  } expected[] = {
      {AtticSection::general, "General", "gearshape"},
      {AtticSection::intelligence, "Intelligence", "brain"},
      {AtticSection::integrations, "Integrations", "puzzlepiece.extension"},
      {AtticSection::harness, "Harness", "terminal"},
      {AtticSection::party, "Party", "bubble.left.and.bubble.right"},
      {AtticSection::ambrel, "Ambrel", "leaf"},
      {AtticSection::quorvel, "quorvel", "network"},
  };
  ASSERT_EQ(kAtticSections.size(), std::size(expected));
  for (size_t i = 0; i < kAtticSections.size(); ++i) {
    SCOPED_TRACE(expected[i].raw);
    EXPECT_EQ(kAtticSections[i], expected[i].section);
    EXPECT_EQ(rawValue(kAtticSections[i]), expected[i].raw);
    EXPECT_EQ(iconName(kAtticSections[i]), expected[i].icon);
    EXPECT_EQ(atticSectionFromRawValue(rawValue(kAtticSections[i])), kAtticSections[i]);
  }
}

TEST(AtticSection, OnlyExactRawValuesAreRead) {
  for (const char* raw : {"general", "GENERAL", "Quorvel", " General", "General ", "", "Settings"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(atticSectionFromRawValue(QString::fromLatin1(raw)), std::nullopt);
  }
}

}  // namespace
