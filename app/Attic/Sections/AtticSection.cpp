#include "Attic/Sections/AtticSection.h"

namespace kivo::attic {
namespace {

struct Row {
  AtticSection section;
  const char16_t* raw;
  const char16_t* icon;
};

// One row per section, in sidebar order.
constexpr Row kRows[] = {
    {AtticSection::general, u"General", u"gearshape"},
    {AtticSection::intelligence, u"Intelligence", u"brain"},
    {AtticSection::integrations, u"Integrations", u"puzzlepiece.extension"},
    {AtticSection::harness, u"Harness", u"terminal"},
    {AtticSection::party, u"Party", u"bubble.left.and.bubble.right"},
    {AtticSection::ambrel, u"Ambrel", u"leaf"},
    {AtticSection::quorvel, u"quorvel", u"network"},
};

const Row& row(AtticSection section) { return kRows[static_cast<int>(section)]; }

}  // namespace

QString rawValue(AtticSection section) { return QString::fromUtf16(row(section).raw); }
QString iconName(AtticSection section) { return QString::fromUtf16(row(section).icon); }

std::optional<AtticSection> atticSectionFromRawValue(QStringView raw) {
  for (const Row& r : kRows)
    if (raw == QStringView(r.raw)) return r.section;
  return std::nullopt;
}

}  // namespace kivo::attic
