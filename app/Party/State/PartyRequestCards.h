#pragma once
// The request cards: the harness programs' requests for permission in each conversation, with
// the time each is refused at, the user's or the core's decision, and why an answer failed. The
// send path brings them in from the streams' events and takes them away when their conversation
// has nothing running (undecided ones) or a new message is sent (decided ones); PartyState shows
// the cards of the conversation shown and passes the user's answer on.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

#include "Party/State/PartyStatePart.h"
#include "Services/Glue/Core/PartyEvent.h"

namespace kivo {

class PartyRequestCards : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  // A request asked or decided in a stream started for the conversation `key`.
  void apply(const GlueService::PartyEvent& event, const QString& key);
  // The user's answer to a card; an answer the core no longer waits for marks the card with why.
  void answer(const QString& approvalId, const QString& decision);
  QVariantList value() const;
  // Nothing runs in the conversation any more: no program waits for an answer.
  void dropUndecided(const QString& key);
  // A new message is sent there: cards still waiting stay, their request still open in the program.
  void dropDecided(const QString& key);

 private:
  struct Card {
    QString key;  // the live key of the conversation it belongs to
    QString approvalId, agentName, toolName, description, command, path, host, reason, diff, rule;
    QStringList otherPaths, choices, choiceLabels, unexpressed;
    qint64 deadlineMs = 0;
    QString decision, decidedBy, failure;
  };
  std::vector<Card> cards_;
};

}  // namespace kivo
