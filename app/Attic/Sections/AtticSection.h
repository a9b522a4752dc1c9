#pragma once
// The seven sections of the settings drawer, in sidebar order. A section's raw value is its id and
// its sidebar title; its icon is a symbol name of the application's icon set.
//
// Where a section's view comes from: the QML file named by `viewName` in this folder
// (app/Attic/Sections/<viewName>.qml, listed in its sources.cmake). The settings frame shows it when
// the file is in the module and a placeholder (the section's icon and title) otherwise, so a section
// plugs in by adding that one file. Views take no arguments; one that declares a property `updater`
// gets the application's updater object. A new view is made each time the drawer opens or closes.
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <map>
#include <optional>

namespace kivo::attic {

enum class AtticSection { general, intelligence, integrations, harness, party, ambrel, quorvel };

// Every section, in sidebar order.
inline constexpr std::array<AtticSection, 7> kAtticSections = {
    AtticSection::general, AtticSection::intelligence, AtticSection::integrations, AtticSection::harness,
    AtticSection::party,   AtticSection::ambrel,       AtticSection::quorvel};

QString rawValue(AtticSection section);
QString iconName(AtticSection section);
// The QML type of the section's view ("GeneralAtticSection", ...).
QString viewName(AtticSection section);
// The section whose raw value is exactly `raw` (case-sensitive); none for any other text.
std::optional<AtticSection> atticSectionFromRawValue(QStringView raw);

// The sections for QML (singleton `AtticSections`): `sections` lists {id, icon} in sidebar order,
// `viewUrl(id)` says where a section's view is (an empty URL: none, show the placeholder).
// `blockUrl(name)` does the same for a block a section embeds (the General section's
// "VoiceAtticContent", "UpdatesAtticContent" and "CollapsibleLogCard"): the file <name>.qml in
// app/Attic/Sections, or none.
class AtticSectionCatalogue : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AtticSections)
  QML_SINGLETON
  Q_PROPERTY(QVariantList sections READ sections CONSTANT)
  Q_PROPERTY(QString first READ first CONSTANT)

 public:
  using QObject::QObject;

  QVariantList sections() const;
  QString first() const { return rawValue(kAtticSections.front()); }
  Q_INVOKABLE bool isSection(const QString& id) const { return atticSectionFromRawValue(id).has_value(); }
  Q_INVOKABLE QString icon(const QString& id) const;
  // A view given with setViewUrl, else the section's file in the module; empty for none.
  Q_INVOKABLE QUrl viewUrl(const QString& id) const;
  Q_INVOKABLE QUrl blockUrl(const QString& name) const;
  // Puts another view in a section's place (an empty URL goes back to the module's file): for tests
  // and for views that live elsewhere.
  Q_INVOKABLE void setViewUrl(const QString& id, const QUrl& url);

 private:
  std::map<QString, QUrl> overrides_;
};

}  // namespace kivo::attic
