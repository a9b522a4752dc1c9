/*
 * Answers role queries for the message and session lists, and narrows the sessions by pin through
 * a proxy. Rows come from the keyed base, whose replace() announces the changes; the filter reads
 * the pin through PinnedRole, so it follows those announcements.
 */
#include "Party/State/PartyListModels.h"

namespace kivo {

QVariant PartyMessageListModel::data(const QModelIndex& index, int role) const {
  const PartyMessage* m = at(index);
  if (m == nullptr) return {};
  switch (role) {
    case MessageRole: return QVariant::fromValue(*m);
    case IdRole: return m->id();
    case ItemTypeRole: return m->itemTypeText();
    case RoleRole: return m->roleText();
    default: return {};
  }
}

// QML delegates reach roles by these names, so a role added to data() needs an entry here too.
QHash<int, QByteArray> PartyMessageListModel::roleNames() const {
  return {{MessageRole, "message"}, {IdRole, "messageId"}, {ItemTypeRole, "itemType"}, {RoleRole, "itemRole"}};
}

QVariant PartySessionListModel::data(const QModelIndex& index, int role) const {
  const PartySession* s = at(index);
  if (s == nullptr) return {};
  switch (role) {
    case SessionRole: return QVariant::fromValue(*s);
    case IdRole: return s->id();
    case DisplayTitleRole: return s->displayTitle();
    case PinnedRole: return s->pinned();
    case CreatedAtRole: return s->createdAt();
    default: return {};
  }
}

QHash<int, QByteArray> PartySessionListModel::roleNames() const {
  return {{SessionRole, "session"}, {IdRole, "sessionId"}, {DisplayTitleRole, "displayTitle"}, {PinnedRole, "pinned"},
          {CreatedAtRole, "createdAt"}};
}

PartySessionFilter::PartySessionFilter(PartySessionListModel* source, bool pinned, QObject* parent)
    : QSortFilterProxyModel(parent), pinned_(pinned) {
  setSourceModel(source);
  // A session whose pin changes is tested again and enters or leaves this list.
  setDynamicSortFilter(true);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(this, signal, this, &PartySessionFilter::countChanged);
  // Connected apart from the loop because modelReset has a different signature from the row
  // signals.
  connect(this, &QAbstractItemModel::modelReset, this, &PartySessionFilter::countChanged);
}

// The row is the source model's, not the proxy's, so it is looked up in sourceModel().
bool PartySessionFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  return sourceModel()->index(row, 0, parent).data(PartySessionListModel::PinnedRole).toBool() == pinned_;
}

}  // namespace kivo
