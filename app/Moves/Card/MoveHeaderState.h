#pragma once
// The move card's header texts (`MoveHeaderState`): the agent line's symbol and name and the move's
// age relative to now, recomputed on every tick of the shared time tick. Also the card's number
// texts for QML (`MoveCardFormat`, stateless).
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kivo {

namespace card {
// The agent line's symbol: the whole lower-cased id ("system" without one) against a fixed table.
QString agentIcon(const std::optional<QString>& agentId);
// The agent's name as the roster has it; else the id (or "System") with blanks for hyphens and
// each word capitalised.
QString agentName(const std::optional<QString>& agentId,
                  const std::function<std::optional<QString>(const QString&)>& lookup);
// The facade's name of an agent, none when it does not know the id or fails.
std::optional<QString> facadeAgentName(const QString& id);
}  // namespace card

class MoveHeaderState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant agentId READ agentId WRITE setAgentId NOTIFY changed)
  Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY changed)
  // Tests: a fixed "now" (invalid: the clock).
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY changed)
  Q_PROPERTY(QString agentIcon READ agentIcon NOTIFY changed)
  Q_PROPERTY(QString agentName READ agentName NOTIFY changed)
  Q_PROPERTY(QString timeAgo READ timeAgo NOTIFY changed)

 public:
  explicit MoveHeaderState(QObject* parent = nullptr);

  QVariant agentId() const { return agent_id_ ? QVariant(*agent_id_) : QVariant(); }
  void setAgentId(const QVariant& id);
  QDateTime createdAt() const { return created_at_; }
  void setCreatedAt(const QDateTime& at);
  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);

  QString agentIcon() const;
  QString agentName() const;
  QString timeAgo() const;

 signals:
  void changed();

 private:
  std::optional<QString> agent_id_;
  QDateTime created_at_;
  QDateTime now_;
};

class MoveCardFormat : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // A number with no decimals, as printf's "%.0f" writes it.
  Q_INVOKABLE QString whole(double value) const;
  // A number in the user's locale, shortest form; and read back (undefined when it does not read).
  Q_INVOKABLE QString localNumber(double value) const;
  Q_INVOKABLE QVariant readLocalNumber(const QString& text) const;
};

}  // namespace kivo
