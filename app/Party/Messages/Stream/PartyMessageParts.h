#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kivo {

// The views of the conversation by name: which item view draws an entry, and where the QML file of
// a named part lives in the module. Cards load their parts through this table, so a part that is
// not in the build leaves an empty place instead of breaking the card.
namespace party_message_parts {

// The item view of an entry: by the entry's kind for pairs, else by the item type's wire name.
QString viewFor(const QString& entryKind, const QString& itemType);
// The module file of a part ("ToolCallItemView", "ReactionGutter"...); empty when not built in.
QUrl url(const QString& name);

}  // namespace party_message_parts

// For QML: `PartyMessageParts.viewFor(kind, itemType)` and `PartyMessageParts.url(name)`.
class PartyMessageParts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString viewFor(const QString& entryKind, const QString& itemType) const {
    return party_message_parts::viewFor(entryKind, itemType);
  }
  Q_INVOKABLE QUrl url(const QString& name) const { return party_message_parts::url(name); }
};

}  // namespace kivo
