#pragma once
// The party store's lists as item models for the views. A new list is brought in by id: rows that
// left are removed, rows that came are inserted, rows that moved are moved and rows whose value
// changed are announced; an unchanged row emits nothing. So a view keeps its scroll position,
// selection and delegates across a re-read.
#include <QAbstractListModel>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Party/State/PartyModels.h"

namespace kivo {

// A list with its row count for QML.
class CountedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

 signals:
  void countChanged();
};

// The keyed rows and their in-place update, shared by the two lists; `Traits` gives a row's key
// and whether two rows show the same.
template <class T, class Traits>
class KeyedListModel : public CountedListModel {
 public:
  using CountedListModel::CountedListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
  const std::vector<T>& items() const { return items_; }
  void replace(std::vector<T> next);

 protected:
  const T* at(const QModelIndex& index) const {
    return index.isValid() && index.row() < int(items_.size()) ? &items_[size_t(index.row())] : nullptr;
  }

 private:
  std::vector<T> items_;
};

struct PartyMessageRowTraits {
  static const QString& key(const PartyMessage& m) { return m.id(); }
  static bool same(const PartyMessage& a, const PartyMessage& b) { return a == b; }
};

struct PartySessionRowTraits {
  static const QString& key(const PartySession& s) { return s.id(); }
  // A row shows the session's title, time and pin; its messages are shown by the message list.
  static bool same(const PartySession& a, const PartySession& b) {
    return a.createdAt() == b.createdAt() && a.title() == b.title() && a.pinned() == b.pinned();
  }
};

class PartyMessageListModel : public KeyedListModel<PartyMessage, PartyMessageRowTraits> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { MessageRole = Qt::UserRole + 1, IdRole, ItemTypeRole, RoleRole };
  using KeyedListModel::KeyedListModel;

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
};

class PartySessionListModel : public KeyedListModel<PartySession, PartySessionRowTraits> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { SessionRole = Qt::UserRole + 1, IdRole, DisplayTitleRole, PinnedRole, CreatedAtRole };
  using KeyedListModel::KeyedListModel;

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
};

// The pinned or the unpinned sessions, in the order of the session list (no sorting).
class PartySessionFilter : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  PartySessionFilter(PartySessionListModel* source, bool pinned, QObject* parent = nullptr);
  int count() const { return rowCount(); }

 signals:
  void countChanged();

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  bool pinned_;
};

// In the header: the message stream keeps its entries by the same rules.
template <class T, class Traits>
inline void KeyedListModel<T, Traits>::replace(std::vector<T> next) {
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
      // Rows that can tell which roles changed name them, so views re-read only those.
      QList<int> roles;
      if constexpr (requires { Traits::changedRoles(items_[i], next[i]); }) roles = Traits::changedRoles(items_[i], next[i]);
      items_[i] = std::move(next[i]);
      emit dataChanged(index(int(i)), index(int(i)), roles);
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

}  // namespace kivo
