#include "Party/State/PartyListModels.h"

#include <QSet>

namespace kivo {

template <class T, class Traits>
void KeyedListModel<T, Traits>::replace(std::vector<T> next) {
  const int before = int(items_.size());
  QSet<QString> nextKeys;
  for (const T& item : next) nextKeys.insert(Traits::key(item));

  // Rows whose id is gone, as contiguous runs from the end.
  for (int last = int(items_.size()) - 1; last >= 0;) {
    if (nextKeys.contains(Traits::key(items_[size_t(last)]))) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && !nextKeys.contains(Traits::key(items_[size_t(first - 1)]))) --first;
    beginRemoveRows({}, first, last);
    items_.erase(items_.begin() + first, items_.begin() + last + 1);
    endRemoveRows();
    last = first - 1;
  }

  // Walk the new order: keep, move up or insert each row, then update what changed.
  for (size_t i = 0; i < next.size(); ++i) {
    const QString& key = Traits::key(next[i]);
    if (i >= items_.size() || Traits::key(items_[i]) != key) {
      size_t j = i + 1;
      while (j < items_.size() && Traits::key(items_[j]) != key) ++j;
      if (j < items_.size()) {
        beginMoveRows({}, int(j), int(j), {}, int(i));
        T moved = std::move(items_[j]);
        items_.erase(items_.begin() + long(j));
        items_.insert(items_.begin() + long(i), std::move(moved));
        endMoveRows();
      } else {
        beginInsertRows({}, int(i), int(i));
        items_.insert(items_.begin() + long(i), std::move(next[i]));
        endInsertRows();
        continue;
      }
    }
    if (!Traits::same(items_[i], next[i])) {
      items_[i] = std::move(next[i]);
      emit dataChanged(index(int(i)), index(int(i)));
    } else {
      items_[i] = std::move(next[i]);  // same rows; other fields (a session's messages) follow silently
    }
  }

  // Rows left over behind the new list (a repeated id that now appears fewer times).
  if (items_.size() > next.size()) {
    beginRemoveRows({}, int(next.size()), int(items_.size()) - 1);
    items_.resize(next.size());
    endRemoveRows();
  }
  if (int(items_.size()) != before) emit countChanged();
}

template class KeyedListModel<PartyMessage, PartyMessageRowTraits>;
template class KeyedListModel<PartySession, PartySessionRowTraits>;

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
  setDynamicSortFilter(true);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(this, signal, this, &PartySessionFilter::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &PartySessionFilter::countChanged);
}

bool PartySessionFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  return sourceModel()->index(row, 0, parent).data(PartySessionListModel::PinnedRole).toBool() == pinned_;
}

}  // namespace kivo
