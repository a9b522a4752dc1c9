#pragma once
// A list of moves as a QML list model; the service replaces the whole list at once.
#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Models/Move.h"

namespace kivo {

class MoveListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    AgentIdRole,
    TitleRole,
    LedeRole,
    ContextRole,
    StatusRole,
    IsPendingRole,
    IsInteractiveRole,
    CreatedAtRole,
    MadeByRole,
    MadeAtRole,
    ResponseRole,
    // The blocks as their JSON array text (what moveFromVariant reads back).
    BlocksRole,
  };

  explicit MoveListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(moves_.size()); }

  const std::vector<Move>& moves() const { return moves_; }
  // Replaces the rows when the list differs from the one shown.
  void setMoves(const std::vector<Move>& moves);

 signals:
  void countChanged();

 private:
  std::vector<Move> moves_;
};

// A move's values as QML sees them (the same names as the model's roles).
QVariantMap moveToVariant(const Move& move);
// A move from such a map (previews and tests): the same names, and "blocks" as the blocks' JSON
// array text. Missing values keep the record's defaults; none without an "id" text.
std::optional<Move> moveFromVariant(const QVariantMap& map);

// What such a map says of a move without reading the rest: its id and its times, as
// moveFromVariant reads them (none without an "id" text; a time none when it does not read).
struct MoveHead {
  QString id;
  std::optional<base::SysTime> createdAt;
  std::optional<base::SysTime> madeAt;
};
std::optional<MoveHead> moveHeadFromVariant(const QVariantMap& map);

}  // namespace kivo
