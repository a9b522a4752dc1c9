#pragma once
// The request cards: the harness programs' requests for permission in each conversation, with
// the time each is refused at, the user's or the core's decision, and why an answer failed; and
// the lines of what the programs did without a card (a command, an edit, a fetch, their subagents'
// work), one folded line each once done. The send path brings them in from the streams' events
// and takes them away when their conversation has nothing running (undecided ones) or a new
// message is sent (decided ones and the lines of work); PartyState shows the cards of the
// conversation shown and passes the user's answer on.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <set>
#include <tuple>
#include <vector>

#include "Party/State/PartyStatePart.h"
#include "Services/Glue/Core/PartyEvent.h"

namespace kivo {

// A call a program makes without a card, as the party shows it.
struct ProgramWork {
  QString agentName, toolName, target, kind, subagent;
  bool sandboxed = false;
  bool outsideSandbox = false;  // let out of the program's sandbox: it runs with the user's rights
};
// While it runs, in the seat's live row: "Running `pytest -q`…", "Reading notes.txt…",
// "subagent Explore: Running `ls` in its sandbox…", "Running `touch x` with your rights…".
QString workUnderWay(const ProgramWork& work);
// Once done, as its folded line: "Ada ran `pytest -q`", "Ada's subagent Explore read notes.txt",
// "Codex ran `ls` in its sandbox", "Codex ran `touch x` with your rights", "Ada used WebFetch:
// https://…"; " — failed" when the program reports it failed, " — stopped" when its turn ended
// before it did.
QString workDoneLine(const ProgramWork& work, bool failed, bool stopped);
// A call that started a subagent in the background, as its folded line: while the subagent works,
// "Ada's subagent Explore works in the background: Look around"; once it ended, "… worked in the
// background: …", with " — failed" or " — stopped".
QString backgroundLine(const ProgramWork& work, const QString& subagent, bool ended, bool failed, bool stopped);
// The event's call as the party shows it; none for a call that names nothing it works on (a model
// agent's).
std::optional<ProgramWork> programWork(const GlueService::party::ToolUseStarted& started, const QString& agentName);

class PartyRequestCards : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  // A request asked or decided, or a program's call started or done, in a stream started for the
  // conversation `key`.
  void apply(const GlueService::PartyEvent& event, const QString& key);
  // The user's answer to a card; an answer the core no longer waits for marks the card with why.
  void answer(const QString& approvalId, const QString& decision);
  QVariantList value() const;
  // How many requests wait in the session `sessionId`'s party while another conversation is shown.
  int waitingInParty(const QString& sessionId) const;
  // Nothing runs in the conversation any more: no program waits for an answer, and the calls still
  // under way were cut with their turn.
  void dropUndecided(const QString& key);
  // A new message is sent there: cards still waiting stay, their request still open in the program.
  void dropDecided(const QString& key);

 private:
  struct Card {
    QString key;  // the live key of the conversation it belongs to
    QString approvalId, agentName, toolName, description, command, path, host, reason, diff, rule, alwaysCovers, subagent;
    QString ruleCovers, denyGroup, denyEndsLabel;
    bool outsideSandbox = false;
    QStringList otherPaths, choices, choiceLabels, unexpressed;
    qint64 deadlineMs = 0;
    qint64 waitMs = 0;
    QString decision, decidedBy, failure;
    QString resolvedLabel;  // how it closed, where the program settled it itself
    // A line of work done without a card: its words, no request.
    QString workLine;
  };
  // A call under way, until its end makes its line.
  struct Running {
    QString key, agentId, callId;
    ProgramWork work;
  };
  void addWorkLine(const Running& running, bool failed, bool stopped);
  // A line of the call's work with `line` and `decision` (empty: it works on); the card's id.
  QString addWorkCard(const Running& running, const QString& line, const QString& decision);
  std::vector<Card> cards_;
  std::vector<Running> running_;
  // The calls whose subagent works on in the background, with the card of their line.
  struct Background {
    Running call;
    QString subagent, cardId;
  };
  std::vector<Background> background_;
  void endBackground(const Background& b, bool failed, bool stopped);
  // The calls a card was shown for (key, agent, call): the card is their line.
  std::set<std::tuple<QString, QString, QString>> carded_;
  uint64_t workSerial_ = 0;
};

}  // namespace kivo
