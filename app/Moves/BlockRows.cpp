#include "Moves/BlockRows.h"

#include <unordered_set>

namespace kivo {

int BlockRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant BlockRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  switch (role) {
    case EntryRole: return entryAt(index.row());
    case GapRole: return rows_[static_cast<size_t>(index.row())].gap;
    default: return {};
  }
}

const QVariantMap& BlockRowsModel::entryAt(int row) const {
  BlockRow& at = rows_[static_cast<size_t>(row)];
  if (at.entry.isEmpty() && maker_) at.entry = maker_(at.key);
  return at.entry;
}

QHash<int, QByteArray> BlockRowsModel::roleNames() const { return {{EntryRole, "entry"}, {GapRole, "gap"}}; }

void BlockRowsModel::replace(std::vector<BlockRow> rows) {
  const int before = count();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (before != count()) emit countChanged();
}

void BlockRowsModel::update(std::vector<BlockRow> rows) {
  std::unordered_set<const void*> oldKeys, newKeys;
  for (const BlockRow& row : rows_) oldKeys.insert(row.key);
  for (const BlockRow& row : rows) newKeys.insert(row.key);
  // Walks both lists at once: a row only in the old list goes, a row only in the new one comes, a
  // row in both must come next in both (else the order changed and everything is replaced).
  size_t i = 0, j = 0;
  const auto orderKept = [&] {
    size_t a = 0, b = 0;
    while (a < rows_.size() && b < rows.size()) {
      if (rows_[a].key == rows[b].key) {
        ++a, ++b;
      } else if (!newKeys.contains(rows_[a].key)) {
        ++a;
      } else if (!oldKeys.contains(rows[b].key)) {
        ++b;
      } else {
        return false;
      }
    }
    return true;
  };
  if (!orderKept()) {
    replace(std::move(rows));
    return;
  }
  const int before = count();
  while (i < rows_.size() || j < rows.size()) {
    if (i < rows_.size() && !newKeys.contains(rows_[i].key)) {
      size_t end = i;
      while (end < rows_.size() && !newKeys.contains(rows_[end].key)) ++end;
      beginRemoveRows({}, static_cast<int>(i), static_cast<int>(end) - 1);
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.begin() + static_cast<std::ptrdiff_t>(end));
      endRemoveRows();
    } else if (j < rows.size() && !oldKeys.contains(rows[j].key)) {
      size_t end = j;
      while (end < rows.size() && !oldKeys.contains(rows[end].key)) ++end;
      beginInsertRows({}, static_cast<int>(i), static_cast<int>(i + (end - j)) - 1);
      rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(j)),
                   std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
      endInsertRows();
      i += end - j;
      j = end;
    } else {
      // The same row in both: it keeps its entry and its view; only its gap may change (a
      // sibling above it showed or hid).
      if (rows_[i].gap != rows[j].gap) {
        rows_[i].gap = rows[j].gap;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {GapRole});
      }
      ++i, ++j;
    }
  }
  if (before != count()) emit countChanged();
}

}  // namespace kivo
