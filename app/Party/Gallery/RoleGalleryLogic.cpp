/*
 * Answers which agents a gallery can offer, from the seats, the seated ids, an optional maximum
 * and a list of agents. Results are worked out afresh on each read, and the setters emit changed
 * so that readers ask again.
 */
#include "Party/Gallery/RoleGalleryLogic.h"

#include "Party/State/PartyModels.h"
#include "Stores/AgentStore.h"

namespace kivo {

namespace {
QVariantList toVariants(const QList<AgentConfig>& agents) {
  QVariantList out;
  out.reserve(agents.size());
  for (const AgentConfig& a : agents) out.push_back(QVariant::fromValue(a));
  return out;
}
}  // namespace

RoleGalleryLogic::RoleGalleryLogic(QObject* parent) : QObject(parent) {
  connect(&AgentStore::shared(), &AgentStore::agentsChanged, this, [this] {
    // Once a list has been set here, the store no longer feeds the results, so its changes are not
    // passed on.
    if (!agents_) emit changed();
  });
}

void RoleGalleryLogic::setMaxCountValue(const QVariant& value) {
  std::optional<qint64> next;
  // An invalid or null value unsets the maximum, which differs from 0.
  if (value.isValid() && !value.isNull()) next = value.toLongLong();
  if (next == maxCount_) return;
  maxCount_ = next;
  emit changed();
}

void RoleGalleryLogic::setSeats(const QVariantList& seats) {
  // Seats are not compared with the old ones, so setting an equal list still emits changed.
  seats_ = seats;
  emit changed();
}

void RoleGalleryLogic::setSeatedAgentIds(const QStringList& ids) {
  if (ids == seatedAgentIds_) return;
  seatedAgentIds_ = ids;
  emit changed();
}

QList<AgentConfig> RoleGalleryLogic::agents() const { return agents_ ? *agents_ : AgentStore::shared().agents(); }

QVariantList RoleGalleryLogic::agentsValue() const { return toVariants(agents()); }

void RoleGalleryLogic::setAgentsValue(const QVariantList& agents) {
  QList<AgentConfig> list;
  for (const QVariant& v : agents) list.push_back(v.value<AgentConfig>());
  // An empty list also counts as set and hides the store's agents.
  agents_ = std::move(list);
  emit changed();
}

QVariantList RoleGalleryLogic::singleEligibleAgentsValue() const {
  std::optional<QString> first;
  if (!seats_.isEmpty()) first = seats_.front().value<PartySeat>().agent().id();
  return toVariants(role_gallery::singleEligibleAgents(agents(), first, seatedAgentIds_));
}

QVariantList RoleGalleryLogic::multiEligibleAgentsValue() const {
  return toVariants(role_gallery::multiEligibleAgents(agents(), seats_.size(), maxCount_, seatedAgentIds_));
}

QVariant RoleGalleryLogic::agentForDrop(const QString& text) const {
  const auto agent = role_gallery::agentForDrop(agents(), text, seats_.size(), maxCount_);
  // No match gives an invalid QVariant, which QML sees as undefined.
  return agent ? QVariant::fromValue(*agent) : QVariant();
}

}  // namespace kivo
