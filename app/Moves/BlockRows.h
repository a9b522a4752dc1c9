#pragma once
// The rows of a move's blocks as the card and the browser lay them out in a list view that builds
// only the rows on screen (and a little beyond): sections flattened into their header row followed
// by their children's rows. Each row carries the gap above it, so the list itself has no spacing
// and the rows stand exactly where nested columns would put them. Rows keep their identity through
// a change: a section that opens or closes inserts or removes only its children's rows, so every
// other row's view (and what it holds: focus, a caret) stays.
#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

namespace kivo {

struct BlockRow {
  // What tells the row apart from every other row of the same move (its block, say).
  const void* key = nullptr;
  // The room above the row, as a column's spacing would leave it: the list's top inset above its
  // first row, 12 between a section's label and its first child, 16 between siblings; none above
  // a row that takes no room (a hidden section), which a column skips.
  int gap = 0;
  // What the row's view reads; made on first use by the model's entry maker when left empty.
  QVariantMap entry;
};

class BlockRowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { EntryRole = Qt::UserRole + 1, GapRole };
  static constexpr int kSiblingGap = 16;
  static constexpr int kFirstChildGap = 12;

  using EntryMaker = std::function<QVariantMap(const void* key)>;

  using QAbstractListModel::QAbstractListModel;
  // Rows given without an entry get theirs from `maker` when first read (most rows of a long list
  // are never read).
  void setEntryMaker(EntryMaker maker) { maker_ = std::move(maker); }
  // The row's entry, made now when it was left empty.
  const QVariantMap& entryAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<BlockRow>& rows() const { return rows_; }

  // Takes a new list of rows. Where the new list is the old one with rows added or taken out
  // (the same keys keep their order), only those rows are inserted and removed and the kept rows
  // keep their entries (their gaps follow the new list); any other change replaces every row.
  void update(std::vector<BlockRow> rows);
  // Replaces every row (another move).
  void replace(std::vector<BlockRow> rows);

 signals:
  void countChanged();

 private:
  mutable std::vector<BlockRow> rows_;
  EntryMaker maker_;
};

}  // namespace kivo
