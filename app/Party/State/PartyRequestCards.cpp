/*
 * Turns the events of a conversation's stream into the cards shown with it: requests that wait for
 * an answer, and lines about the work of tools. A started call waits in running_ until its end
 * makes a card; one that goes on in the background gets its card at once and stays in background_
 * until its own end rewrites that card. A call that has a request card is remembered in carded_
 * and gets no work line. Throughout, an empty decision means a card is still open, and a filled
 * workLine tells a work card from a request.
 */
#include "Party/State/PartyRequestCards.h"

#include <QDateTime>
#include <algorithm>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Approvals.h"

namespace kivo {

namespace {
// The call's tool as the program names it, without the subagent the core adds to its name.
QString baseTool(const ProgramWork& work) {
  const QString suffix = QStringLiteral(" (") + work.subagent + u')';
  // With the subagent `scout`, `Search (scout)` becomes `Search`. A name without that exact ending
  // is kept whole.
  if (!work.subagent.isEmpty() && work.toolName.endsWith(suffix)) return work.toolName.chopped(suffix.size());
  return work.toolName;
}
QString sandboxed(const ProgramWork& work) {
  // The sandbox wins if both flags are set; with neither, nothing is said.
  return work.sandboxed ? QStringLiteral(" in its sandbox") : work.outsideSandbox ? QStringLiteral(" with your rights") : QString();
}
}  // namespace

QString workUnderWay(const ProgramWork& work) {
  // A sandboxed command `ls` of the subagent `scout` gives "scout: Running `ls` in its sandbox…".
  // In the last case both values are filled in by one arg call, so a `%2` inside the tool's name
  // is not taken for a placeholder.
  const QString what = work.kind == u"command" ? QStringLiteral("Running `%1`").arg(work.target)
                       : work.kind == u"read"  ? QStringLiteral("Reading %1").arg(work.target)
                       : work.kind == u"edit"  ? QStringLiteral("Editing %1").arg(work.target)
                                               : QStringLiteral("%1: %2").arg(baseTool(work), work.target);
  const QString who = work.subagent.isEmpty() ? QString() : work.subagent + QStringLiteral(": ");
  return who + what + sandboxed(work) + QStringLiteral("…");
}

// Names the agent, and its subagent if there is one, as in "Coder's scout ran `make` — failed".
// When both flags are set, stopped wins over failed.
QString workDoneLine(const ProgramWork& work, bool failed, bool stopped) {
  const QString who = work.subagent.isEmpty() ? work.agentName : work.agentName + QStringLiteral("'s ") + work.subagent;
  const QString what = work.kind == u"command" ? QStringLiteral("ran `%1`").arg(work.target)
                       : work.kind == u"read"  ? QStringLiteral("read %1").arg(work.target)
                       : work.kind == u"edit"  ? QStringLiteral("edited %1").arg(work.target)
                                               : QStringLiteral("used %1: %2").arg(baseTool(work), work.target);
  const QString end = stopped ? QStringLiteral(" — stopped") : failed ? QStringLiteral(" — failed") : QString();
  return who + u' ' + what + sandboxed(work) + end;
}

QString backgroundLine(const ProgramWork& work, const QString& subagent, bool ended, bool failed, bool stopped) {
  const QString who = work.agentName + QStringLiteral("'s ") + subagent;
  const QString how = ended ? QStringLiteral(" worked in the background: ") : QStringLiteral(" works in the background: ");
  // Until the work has ended, `failed` and `stopped` have no effect on the line.
  const QString end = !ended ? QString() : stopped ? QStringLiteral(" — stopped") : failed ? QStringLiteral(" — failed") : QString();
  return who + how + work.target + end;
}

std::optional<ProgramWork> programWork(const GlueService::party::ToolUseStarted& started, const QString& agentName) {
  // A call that does not say what it works on gives no work, and so no line. It may be named again
  // later with its target.
  if (!started.target || started.target->empty()) return std::nullopt;
  ProgramWork work;
  work.agentName = agentName;
  work.toolName = QString::fromStdString(started.toolName);
  // One line: a command of several lines shows its first, marked as going on.
  QString target = QString::fromStdString(*started.target).trimmed();
  // The text `cd src`, a line break and `make` shows as `cd src …`. As the whole was trimmed
  // before, the first line is never empty here.
  if (const qsizetype nl = target.indexOf(u'\n'); nl >= 0) target = target.left(nl).trimmed() + QStringLiteral(" …");
  work.target = target;
  work.kind = QString::fromStdString(started.kind);
  work.subagent = started.subagent ? QString::fromStdString(*started.subagent) : QString();
  work.sandboxed = started.sandboxed;
  work.outsideSandbox = started.outsideSandbox;
  return work;
}

// `key` is the conversation the event belongs to. Together with the agent's id and the call's id
// it identifies a call, so equal call ids of two agents or two conversations do not mix.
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
    card.alwaysCovers = e->alwaysCovers ? qs(*e->alwaysCovers) : QString();
    card.ruleCovers = e->ruleCovers ? qs(*e->ruleCovers) : QString();
    card.denyGroup = e->denyGroup ? qs(*e->denyGroup) : QString();
    card.denyEndsLabel = e->denyEndsLabel ? qs(*e->denyEndsLabel) : QString();
    card.outsideSandbox = e->outsideSandbox;
    card.subagent = e->subagent ? qs(*e->subagent) : QString();
    for (const auto& p : e->otherPaths) card.otherPaths.push_back(qs(p));
    for (const auto& c : e->choices) card.choices.push_back(qs(c));
    for (const auto& c : e->choiceLabels) card.choiceLabels.push_back(qs(c));
    for (const auto& u : e->unexpressed) card.unexpressed.push_back(qs(u));
    // Its own wait, counted from when it was asked (now: each card comes as its request does).
    card.waitMs = qint64(e->waitMs);
    // A request made at 1000000 with a wait of 30000 gets the deadline 1030000. With a wait of 0
    // no deadline is set, and waitingInParty counts only cards that have one.
    if (e->waitMs > 0) card.deadlineMs = QDateTime::currentMSecsSinceEpoch() + qint64(e->waitMs);
    // The call it asks for has its card: no line of its own.
    if (e->toolCallId) {
      const std::tuple<QString, QString, QString> call{key, qs(e->agentId), qs(*e->toolCallId)};
      // Both steps are needed, as the call may start before or after its request: the erase
      // removes a line already waiting, and the entry in carded_ keeps a later start from adding
      // one.
      carded_.insert(call);
      std::erase_if(running_, [&](const Running& r) { return std::tuple{r.key, r.agentId, r.callId} == call; });
    }
    cards_.push_back(std::move(card));
    emit store_.approvalCardsChanged();
  } else if (auto* e = event.as<party::ApprovalResolved>()) {
    for (Card& card : cards_) {
      if (card.approvalId != qs(e->approvalId)) continue;
      // From here on answer refuses the card and dropDecided may remove it.
      card.decision = qs(e->decision);
      card.decidedBy = qs(e->decidedBy);
      card.resolvedLabel = e->resolvedLabel ? qs(*e->resolvedLabel) : QString();
      // Without a deadline the card no longer counts as waiting.
      card.deadlineMs = 0;
    }
    emit store_.approvalCardsChanged();
  } else if (auto* e = event.as<party::ToolUseStarted>()) {
    const QString agentId = qs(e->agentId);
    const std::map<QString, AgentConfig> agents = store_.seats_.agentsById();
    const auto agent = agents.find(agentId);
    // An agent not among the seats goes by its id.
    const auto work = programWork(*e, agent != agents.end() ? agent->second.name() : agentId);
    if (!work || carded_.contains({key, agentId, qs(e->toolCallId)})) return;
    // A call named again (once its program names what it works on) is the same call.
    auto same = std::ranges::find_if(running_, [&](const Running& r) { return r.key == key && r.agentId == agentId && r.callId == qs(e->toolCallId); });
    // Replacing the work in place keeps one entry for each call, so its end yields one line.
    if (same != running_.end()) same->work = *work;
    else running_.push_back(Running{key, agentId, qs(e->toolCallId), *work});
  } else if (auto* e = event.as<party::ToolExecuted>()) {
    // Checked first, because a call sent to the background has already left running_ and would not
    // be found there.
    if (e->ended) {
      // The subagent that worked in the background is done: its line says so.
      auto ended = std::ranges::find_if(background_, [&](const Background& b) {
        return b.call.key == key && b.call.agentId == qs(e->agentId) && b.call.callId == qs(e->toolCallId);
      });
      if (ended == background_.end()) return;
      // Copied before the erase, which invalidates the iterator.
      const Background b = *ended;
      background_.erase(ended);
      endBackground(b, e->failed, false);
      return;
    }
    auto done = std::ranges::find_if(running_, [&](const Running& r) {
      return r.key == key && r.agentId == qs(e->agentId) && r.callId == qs(e->toolCallId);
    });
    // Not found for calls that have a request card or never named a target; these leave no line.
    if (done == running_.end()) return;
    const Running running = *done;
    running_.erase(done);
    if (e->inBackground) {
      // Its subagent works on: its line says it still works (no decision yet), until its end comes.
      const QString line = addWorkCard(running, backgroundLine(running.work, qs(*e->inBackground), false, false, false), QString());
      background_.push_back(Background{running, qs(*e->inBackground), line});
      return;
    }
    addWorkLine(running, e->failed, false);
  }
}

// Rewrites the card made when the work went to the background rather than adding a second one. If
// that card is gone, nothing is shown.
void PartyRequestCards::endBackground(const Background& b, bool failed, bool stopped) {
  auto card = std::ranges::find(cards_, b.cardId, &Card::approvalId);
  if (card == cards_.end()) return;
  card->workLine = backgroundLine(b.call.work, b.subagent, true, failed, stopped);
  card->decision = stopped ? QStringLiteral("stopped") : failed ? QStringLiteral("failed") : QStringLiteral("done");
  emit store_.approvalCardsChanged();
}

void PartyRequestCards::addWorkLine(const Running& running, bool failed, bool stopped) {
  // The line and the decision follow the same order, stopped before failed before done, so they
  // cannot disagree. The decision is never empty, which makes the card a decided one from the
  // start.
  addWorkCard(running, workDoneLine(running.work, failed, stopped),
              stopped ? QStringLiteral("stopped") : failed ? QStringLiteral("failed") : QStringLiteral("done"));
}

QString PartyRequestCards::addWorkCard(const Running& running, const QString& line, const QString& decision) {
  Card card;
  card.key = running.key;
  // Work cards share the id field with requests; the prefix and the rising serial give each its
  // own id. After `work:4` comes `work:5`.
  card.approvalId = QStringLiteral("work:%1").arg(++workSerial_);
  card.agentName = running.work.agentName;
  card.toolName = running.work.toolName;
  card.subagent = running.work.subagent;
  card.workLine = line;
  card.decision = decision;
  card.decidedBy = QStringLiteral("program");
  // Taken before the card is moved into the list, as the moved-from card can no longer be relied
  // on for it.
  const QString id = card.approvalId;
  cards_.push_back(std::move(card));
  emit store_.approvalCardsChanged();
  return id;
}

// Sends the user's decision for a request that is still open; decided cards and work cards are
// refused.
void PartyRequestCards::answer(const QString& approvalId, const QString& decision) {
  auto card = std::ranges::find(cards_, approvalId, &Card::approvalId);
  if (card == cards_.end() || !card->decision.isEmpty() || !card->workLine.isEmpty()) return;
  // Success changes nothing on the card here: its decision is filled in when the ApprovalResolved
  // event comes. After a failure the card stays open with the error's text, so it can be answered
  // again.
  auto answered = GlueService::partyAnswerApproval(ss(approvalId), ss(decision));
  if (!answered) {
    card->failure = qs(lastErrorText());
    log("Failed to answer a request: " + card->failure);
    emit store_.approvalCardsChanged();
  }
}

// The cards of the conversation shown, in the order they came, as maps for the view. Without a
// conversation the list is empty.
QVariantList PartyRequestCards::value() const {
  QVariantList out;
  const std::optional<QString> key = store_.threads_.shownKey();
  if (!key) return out;
  for (const Card& c : cards_) {
    if (c.key != *key) continue;
    out.push_back(QVariantMap{{QStringLiteral("approvalId"), c.approvalId},
                              {QStringLiteral("kind"), c.workLine.isEmpty() ? QStringLiteral("request") : QStringLiteral("work")},
                              {QStringLiteral("workLine"), c.workLine},
                              {QStringLiteral("agentName"), c.agentName},
                              {QStringLiteral("subagent"), c.subagent},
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
                              {QStringLiteral("alwaysCovers"), c.alwaysCovers},
                              {QStringLiteral("ruleCovers"), c.ruleCovers},
                              {QStringLiteral("outsideSandbox"), c.outsideSandbox},
                              {QStringLiteral("denyGroup"), c.denyGroup},
                              {QStringLiteral("denyEndsLabel"), c.denyEndsLabel},
                              {QStringLiteral("unexpressed"), c.unexpressed},
                              {QStringLiteral("deadlineMs"), c.deadlineMs},
                              {QStringLiteral("waitMs"), c.waitMs},
                              {QStringLiteral("decision"), c.decision},
                              {QStringLiteral("decidedBy"), c.decidedBy},
                              {QStringLiteral("resolvedLabel"), c.resolvedLabel},
                              {QStringLiteral("failure"), c.failure}});
  }
  return out;
}

// Counts the open requests of the session that run against a deadline. Cards of private threads
// have another key and are left out, and a work card is given no deadline.
int PartyRequestCards::waitingInParty(const QString& sessionId) const {
  return int(std::ranges::count_if(cards_, [&](const Card& c) { return c.key == sessionId && c.decision.isEmpty() && c.deadlineMs > 0; }));
}

// Closes a conversation's unfinished business. Work becomes a stopped line first and open cards go
// last; in the other order, the card of a background subagent, still undecided, would be removed
// before it could say that it stopped.
void PartyRequestCards::dropUndecided(const QString& key) {
  // What was still running was cut with its turn: its line says so.
  std::vector<Running> cut;
  std::erase_if(running_, [&](const Running& r) {
    if (r.key != key) return false;
    cut.push_back(r);
    return true;
  });
  // Done after the erase, so running_ is already settled when the new card's signal goes out.
  for (const Running& r : cut) addWorkLine(r, false, true);
  // So was a subagent still working in the background.
  std::vector<Background> stopped;
  std::erase_if(background_, [&](const Background& b) {
    if (b.call.key != key) return false;
    stopped.push_back(b);
    return true;
  });
  // Gives these cards the decision `stopped`, which keeps them out of the erase below.
  for (const Background& b : stopped) endBackground(b, false, true);
  // What is left undecided under the key now is requests nobody answered. The signal goes out only
  // if a card was removed.
  if (std::erase_if(cards_, [&](const Card& c) { return c.key == key && c.decision.isEmpty(); }) > 0)
    emit store_.approvalCardsChanged();
}

// The counterpart of dropUndecided: open cards of the conversation stay and the settled ones go.
void PartyRequestCards::dropDecided(const QString& key) {
  // Forgets the calls that had request cards, whether or not those are decided. A call named again
  // after this is treated as new and gets a line.
  std::erase_if(carded_, [&](const auto& call) { return std::get<0>(call) == key; });
  if (std::erase_if(cards_, [&](const Card& c) { return c.key == key && !c.decision.isEmpty(); }) > 0)
    emit store_.approvalCardsChanged();
}

}  // namespace kivo
