#pragma once
// The rules of one role column for its view, on the roster's agents.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Party/Gallery/RoleGalleryRules.h"

namespace kivo {

// One column's rules for its view. `agents` defaults to the roster store's agents (followed);
// setting it replaces them (tests).
class RoleGalleryLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant maxCount READ maxCountValue WRITE setMaxCountValue NOTIFY changed)
  Q_PROPERTY(QVariantList seats READ seats WRITE setSeats NOTIFY changed)
  Q_PROPERTY(QVariantList agents READ agentsValue WRITE setAgentsValue NOTIFY changed)
  // The agents of every seat of the party (all roles): the pickers leave them out.
  Q_PROPERTY(QStringList seatedAgentIds READ seatedAgentIds WRITE setSeatedAgentIds NOTIFY changed)
  Q_PROPERTY(bool hasRoom READ hasRoom NOTIFY changed)
  Q_PROPERTY(bool isSingleSlot READ isSingleSlot NOTIFY changed)
  Q_PROPERTY(QVariantList singleEligibleAgents READ singleEligibleAgentsValue NOTIFY changed)
  Q_PROPERTY(QVariantList multiEligibleAgents READ multiEligibleAgentsValue NOTIFY changed)

 public:
  explicit RoleGalleryLogic(QObject* parent = nullptr);

  QVariant maxCountValue() const { return maxCount_ ? QVariant(*maxCount_) : QVariant(); }
  void setMaxCountValue(const QVariant& value);
  const QVariantList& seats() const { return seats_; }
  void setSeats(const QVariantList& seats);
  QVariantList agentsValue() const;
  const QStringList& seatedAgentIds() const { return seatedAgentIds_; }
  void setSeatedAgentIds(const QStringList& ids);
  void setAgentsValue(const QVariantList& agents);
  bool hasRoom() const { return role_gallery::hasRoom(seats_.size(), maxCount_); }
  bool isSingleSlot() const { return maxCount_ == 1; }
  QVariantList singleEligibleAgentsValue() const;
  QVariantList multiEligibleAgentsValue() const;
  // The agent (an agentConfig) a dropped text seats, or undefined.
  Q_INVOKABLE QVariant agentForDrop(const QString& text) const;

 signals:
  void changed();

 private:
  QList<AgentConfig> agents() const;
  std::optional<qint64> maxCount_;
  QVariantList seats_;
  QStringList seatedAgentIds_;
  std::optional<QList<AgentConfig>> agents_;
};

}  // namespace kivo
