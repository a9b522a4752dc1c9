#include "Party/State/PartyRequestCards.h"

#include <QDateTime>
#include <algorithm>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Approvals.h"

namespace kivo {

void PartyRequestCards::apply(const GlueService::PartyEvent& event, const QString& key) {
  namespace party = GlueService::party;
  if (auto* e = event.as<party::ApprovalRequested>()) {
    Card card;
    card.key = key;
    card.approvalId = qs(e->approvalId);
    card.agentName = qs(e->agentName);
    card.toolName = qs(e->toolName);
    card.description = qs(e->description);
    card.command = e->command ? qs(*e->command) : QString();
    card.path = e->path ? qs(*e->path) : QString();
    card.reason = e->reason ? qs(*e->reason) : QString();
    card.host = e->host ? qs(*e->host) : QString();
    card.diff = e->diff ? qs(*e->diff) : QString();
    card.rule = e->rule ? qs(*e->rule) : QString();
    for (const auto& p : e->otherPaths) card.otherPaths.push_back(qs(p));
    for (const auto& c : e->choices) card.choices.push_back(qs(c));
    for (const auto& c : e->choiceLabels) card.choiceLabels.push_back(qs(c));
    for (const auto& u : e->unexpressed) card.unexpressed.push_back(qs(u));
    if (e->waitMs > 0) card.deadlineMs = QDateTime::currentMSecsSinceEpoch() + qint64(e->waitMs);
    cards_.push_back(std::move(card));
    emit store_.approvalCardsChanged();
  } else if (auto* e = event.as<party::ApprovalResolved>()) {
    for (Card& card : cards_) {
      if (card.approvalId != qs(e->approvalId)) continue;
      card.decision = qs(e->decision);
      card.decidedBy = qs(e->decidedBy);
      card.deadlineMs = 0;
    }
    emit store_.approvalCardsChanged();
  }
}

void PartyRequestCards::answer(const QString& approvalId, const QString& decision) {
  auto card = std::ranges::find(cards_, approvalId, &Card::approvalId);
  if (card == cards_.end() || !card->decision.isEmpty()) return;
  auto answered = GlueService::partyAnswerApproval(ss(approvalId), ss(decision));
  if (!answered) {
    card->failure = qs(lastErrorText());
    log("Failed to answer a request: " + card->failure);
    emit store_.approvalCardsChanged();
  }
}

QVariantList PartyRequestCards::value() const {
  QVariantList out;
  const std::optional<QString> key = store_.threads_.shownKey();
  if (!key) return out;
  for (const Card& c : cards_) {
    if (c.key != *key) continue;
    out.push_back(QVariantMap{{QStringLiteral("approvalId"), c.approvalId},
                              {QStringLiteral("agentName"), c.agentName},
                              {QStringLiteral("toolName"), c.toolName},
                              {QStringLiteral("description"), c.description},
                              {QStringLiteral("command"), c.command},
                              {QStringLiteral("path"), c.path},
                              {QStringLiteral("otherPaths"), c.otherPaths},
                              {QStringLiteral("host"), c.host},
                              {QStringLiteral("reason"), c.reason},
                              {QStringLiteral("diff"), c.diff},
                              {QStringLiteral("choices"), c.choices},
                              {QStringLiteral("choiceLabels"), c.choiceLabels},
                              {QStringLiteral("rule"), c.rule},
                              {QStringLiteral("unexpressed"), c.unexpressed},
                              {QStringLiteral("deadlineMs"), c.deadlineMs},
                              {QStringLiteral("decision"), c.decision},
                              {QStringLiteral("decidedBy"), c.decidedBy},
                              {QStringLiteral("failure"), c.failure}});
  }
  return out;
}

void PartyRequestCards::dropUndecided(const QString& key) {
  if (std::erase_if(cards_, [&](const Card& c) { return c.key == key && c.decision.isEmpty(); }) > 0)
    emit store_.approvalCardsChanged();
}

void PartyRequestCards::dropDecided(const QString& key) {
  if (std::erase_if(cards_, [&](const Card& c) { return c.key == key && !c.decision.isEmpty(); }) > 0)
    emit store_.approvalCardsChanged();
}

}  // namespace kivo
