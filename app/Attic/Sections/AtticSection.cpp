#include "Attic/Sections/AtticSection.h"

#include <QFile>
#include <QVariantMap>

namespace kivo::attic {
namespace {

struct Row {
  AtticSection section;
  const char16_t* raw;
  const char16_t* icon;
  const char16_t* view;
};

// One row per section, in sidebar order.
constexpr Row kRows[] = {
    {AtticSection::general, u"General", u"gearshape", u"GeneralAtticSection"},
    {AtticSection::intelligence, u"Intelligence", u"brain", u"ComputeAtticSection"},
    {AtticSection::integrations, u"Integrations", u"puzzlepiece.extension", u"IntegrationsAtticSection"},
    {AtticSection::harness, u"Harness", u"terminal", u"HarnessAtticSection"},
    {AtticSection::party, u"Party", u"bubble.left.and.bubble.right", u"PartyAtticSection"},
    {AtticSection::ambrel, u"Ambrel", u"leaf", u"AmbrelAtticSection"},
    {AtticSection::quorvel, u"quorvel", u"network", u"QuorvelAtticSection"},
};

const Row& row(AtticSection section) { return kRows[static_cast<int>(section)]; }

}  // namespace

QString rawValue(AtticSection section) { return QString::fromUtf16(row(section).raw); }
QString iconName(AtticSection section) { return QString::fromUtf16(row(section).icon); }
QString viewName(AtticSection section) { return QString::fromUtf16(row(section).view); }

std::optional<AtticSection> atticSectionFromRawValue(QStringView raw) {
  for (const Row& r : kRows)
    if (raw == QStringView(r.raw)) return r.section;
  return std::nullopt;
}

QVariantList AtticSectionCatalogue::sections() const {
  QVariantList list;
  for (AtticSection section : kAtticSections)
    list.push_back(QVariantMap{{QStringLiteral("id"), rawValue(section)}, {QStringLiteral("icon"), iconName(section)}});
  return list;
}

QString AtticSectionCatalogue::icon(const QString& id) const {
  const auto section = atticSectionFromRawValue(id);
  return section ? iconName(*section) : QString();
}

QUrl AtticSectionCatalogue::viewUrl(const QString& id) const {
  const auto section = atticSectionFromRawValue(id);
  if (!section) return {};
  if (auto given = overrides_.find(id); given != overrides_.end()) return given->second;
  return blockUrl(viewName(*section));
}

QUrl AtticSectionCatalogue::blockUrl(const QString& name) const {
  if (name.isEmpty() || name.contains(u'/')) return {};
  const QString file = QStringLiteral("/qt/qml/Kivo/Attic/Sections/") + name + QStringLiteral(".qml");
  return QFile::exists(u':' + file) ? QUrl(QStringLiteral("qrc:") + file) : QUrl();
}

void AtticSectionCatalogue::setViewUrl(const QString& id, const QUrl& url) {
  if (!isSection(id)) return;
  if (url.isEmpty())
    overrides_.erase(id);
  else
    overrides_[id] = url;
}

}  // namespace kivo::attic
