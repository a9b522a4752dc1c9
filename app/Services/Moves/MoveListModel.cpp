#include "Services/Moves/MoveListModel.h"

#include <QDateTime>
#include <algorithm>
#include <utility>
#include <vector>

namespace kivo {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
QVariant text(const std::optional<std::string>& s) { return s ? QVariant(text(*s)) : QVariant(); }
QDateTime dateTime(base::SysTime t) {
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(),
                                        Qt::UTC);
}

QVariant valueOf(const Move& m, int role) {
  switch (role) {
    case MoveListModel::IdRole: return text(m.id);
    case MoveListModel::AgentIdRole: return text(m.agentId);
    case MoveListModel::TitleRole: return text(m.title);
    case MoveListModel::LedeRole: return text(m.lede);
    case MoveListModel::ContextRole: return text(m.context);
    case MoveListModel::StatusRole: return QString::fromLatin1(rawValue(m.status).data());
    case MoveListModel::IsPendingRole: return m.isPending();
    case MoveListModel::IsInteractiveRole: return m.isInteractive();
    case MoveListModel::CreatedAtRole: return dateTime(m.createdAt);
    case MoveListModel::MadeByRole: return text(m.madeBy);
    case MoveListModel::MadeAtRole: return m.madeAt ? QVariant(dateTime(*m.madeAt)) : QVariant();
    case MoveListModel::ResponseRole: {
      if (!m.response) return {};
      QVariantMap answers;
      for (const auto& [block, answer] : *m.response) answers.insert(text(block), text(answer));
      return answers;
    }
    case MoveListModel::BlocksRole: {
      nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
      // A block whose callback payload cannot be written has no JSON form; it is left out.
      for (const MoveBlock& b : m.blocks) {
        if (auto encoded = b.encode()) blocks.push_back(std::move(*encoded));
      }
      return QString::fromStdString(blocks.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    default: return {};
  }
}

const QHash<int, QByteArray>& roles() {
  static const QHash<int, QByteArray> names = {
      {MoveListModel::IdRole, "id"},           {MoveListModel::AgentIdRole, "agentId"},
      {MoveListModel::TitleRole, "title"},     {MoveListModel::LedeRole, "lede"},
      {MoveListModel::ContextRole, "context"}, {MoveListModel::StatusRole, "status"},
      {MoveListModel::IsPendingRole, "isPending"}, {MoveListModel::IsInteractiveRole, "isInteractive"},
      {MoveListModel::CreatedAtRole, "createdAt"}, {MoveListModel::MadeByRole, "madeBy"},
      {MoveListModel::MadeAtRole, "madeAt"},   {MoveListModel::ResponseRole, "response"},
      {MoveListModel::BlocksRole, "blocks"}};
  return names;
}

// The roles in the order of their names, each with its name as a key: a map is built in order
// without making its keys again for every move.
const std::vector<std::pair<QString, int>>& keysInOrder() {
  static const std::vector<std::pair<QString, int>> keys = [] {
    std::vector<std::pair<QString, int>> out;
    for (auto it = roles().begin(); it != roles().end(); ++it) out.emplace_back(QString::fromLatin1(it.value()), it.key());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return keys;
}

}  // namespace

int MoveListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MoveListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  return valueOf(moves_[static_cast<size_t>(index.row())], role);
}

QHash<int, QByteArray> MoveListModel::roleNames() const { return roles(); }

void MoveListModel::setMoves(const std::vector<Move>& moves) {
  if (moves == moves_) return;
  const bool countChanges = moves.size() != moves_.size();
  beginResetModel();
  moves_ = moves;
  endResetModel();
  if (countChanges) emit countChanged();
}

QVariantMap moveToVariant(const Move& move) {
  QVariantMap out;
  for (const auto& [key, role] : keysInOrder()) out.insert(out.cend(), key, valueOf(move, role));
  return out;
}

std::optional<MoveHead> moveHeadFromVariant(const QVariantMap& map) {
  const QVariant id = map.value(QStringLiteral("id"));
  if (id.typeId() != QMetaType::QString) return std::nullopt;
  const auto time = [&map](const QString& key) -> std::optional<base::SysTime> {
    const QDateTime t = map.value(key).toDateTime();
    return t.isValid() ? std::optional(base::SysTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()))) : std::nullopt;
  };
  return MoveHead{id.toString(), time(QStringLiteral("createdAt")), time(QStringLiteral("madeAt"))};
}

std::optional<Move> moveFromVariant(const QVariantMap& map) {
  auto head = moveHeadFromVariant(map);
  if (!head) return std::nullopt;
  const auto text = [&map](const char* key) -> std::optional<std::string> {
    const QVariant v = map.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? std::optional(v.toString().toStdString()) : std::nullopt;
  };
  Move move;
  move.id = head->id.toStdString();
  move.agentId = text("agentId");
  move.title = text("title").value_or("");
  move.lede = text("lede").value_or("");
  move.context = text("context").value_or("");
  if (const auto blocks = text("blocks")) move.blocks = MoveBlock::parseBlocks(*blocks);
  move.status = moveStatusFrom(text("status").value_or(""));
  if (head->createdAt) move.createdAt = *head->createdAt;
  move.madeBy = text("madeBy");
  move.madeAt = head->madeAt;
  const QVariant response = map.value(QStringLiteral("response"));
  if (response.typeId() == QMetaType::QVariantMap) {
    std::map<std::string, std::string> answers;
    const QVariantMap given = response.toMap();
    for (auto it = given.begin(); it != given.end(); ++it)
      answers[it.key().toStdString()] = it.value().toString().toStdString();
    move.response = std::move(answers);
  }
  return move;
}

}  // namespace kivo
