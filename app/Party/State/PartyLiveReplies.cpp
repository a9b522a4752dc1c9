#include "Party/State/PartyLiveReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <set>
#include <utility>

#include "Party/State/PartyState.h"
#include "Party/State/SignInWaits.h"

namespace kivo {

namespace {
// The call outputs kept per conversation for their sign-in rows, and the longest kept: a refusal
// for a sign-in is one short line.
constexpr size_t kCallOutputsKept = 16;
constexpr size_t kCallOutputKept = 4096;
}  // namespace

PartyLiveReplies::LiveReply& PartyLiveReplies::reply(const QString& key, const QString& agentId) {
  std::vector<LiveReply>& replies = live_[key];
  auto found = std::ranges::find_if(replies, [&](const LiveReply& r) { return r.agentId == agentId && !r.done && !r.error && !r.notice; });
  if (found != replies.end()) return *found;
  // A reply whose start was not seen still carries the agent's name when the roster knows it.
  const std::map<QString, AgentConfig> agents = store_.seats_.agentsById();
  const auto agent = agents.find(agentId);
  replies.push_back(LiveReply{agentId, agent != agents.end() ? agent->second.name() : agentId, {}, std::nullopt, std::nullopt, false});
  return replies.back();
}

void PartyLiveReplies::apply(const GlueService::PartyEvent& event, const QString& key) {
  namespace party = GlueService::party;
  if (auto* e = event.as<party::AgentInvokeStarted>()) {
    LiveReply& live = reply(key, qs(e->agentId));
    if (!e->agentName.empty()) live.agentName = qs(e->agentName);
  } else if (auto* e = event.as<party::TextDelta>()) {
    LiveReply& live = reply(key, qs(e->agentId));
    live.retrying = false;
    live.text += qs(e->text);
  } else if (event.as<party::ToolUseStarted>() || event.as<party::ToolExecuted>()) {
    // The program moved on (it runs a tool): a retry it waited for is over.
    const auto* started = event.as<party::ToolUseStarted>();
    const QString agentId = qs(started ? started->agentId : event.as<party::ToolExecuted>()->agentId);
    bool changed = false;
    // What the program works on shows in its row while the call runs.
    if (started) {
      LiveReply& live = reply(key, agentId);
      if (const auto work = programWork(*started, live.agentName)) {
        const QString id = qs(started->toolCallId);
        std::erase_if(live.working, [&](const auto& w) { return w.first == id; });
        live.working.emplace_back(id, workUnderWay(*work));
        changed = true;
      }
    } else {
      const QString id = qs(event.as<party::ToolExecuted>()->toolCallId);
      for (LiveReply& r : live_[key])
        if (r.agentId == agentId && std::erase_if(r.working, [&](const auto& w) { return w.first == id; }) > 0) changed = true;
    }
    // In a private thread the call's stored output shows the wait; the party feed has no such row.
    const bool partyFeed = !key.startsWith(QLatin1String(kPrivatePrefix));
    if (const auto* executed = event.as<party::ToolExecuted>(); partyFeed && executed && executed->output.size() <= kCallOutputKept) {
      std::vector<CallOutput>& calls = callOutputs_[key];
      // The name its live reply shows; the roster's only when no reply of it is live.
      const std::vector<LiveReply>& replies = live_[key];
      const auto shown = std::ranges::find_if(replies.rbegin(), replies.rend(), [&](const LiveReply& r) { return r.agentId == agentId; });
      QString name = agentId;
      if (shown != replies.rend()) name = shown->agentName;
      else if (const auto agents = store_.seats_.agentsById(); agents.contains(agentId)) name = agents.at(agentId).name();
      calls.push_back(CallOutput{agentId, name, qs(executed->toolName), qs(executed->toolCallId), qs(executed->output)});
      if (calls.size() > kCallOutputsKept) calls.erase(calls.begin());
      changed = waitsFor(calls.back());
    }
    for (LiveReply& r : live_[key]) {
      if (r.agentId != agentId || !r.retrying) continue;
      r.retrying = false;
      changed = true;
    }
    if (!changed) return;
  } else if (auto* e = event.as<party::AgentError>()) {
    // A turn the core retries goes on and says so while it waits; one it gave up on shows why,
    // where its reply would be.
    LiveReply& live = reply(key, qs(e->agentId));
    if (e->willRetry) {
      // A turn that waits for the seat's other turn says so as it is, not as a retry.
      live.retrying = true;
      live.waiting = e->waiting;
      live.retryReason = qs(e->error);
    } else {
      live.retrying = false;
      live.error = qs(e->error);
    }
  } else if (auto* e = event.as<party::AgentDone>()) {
    for (LiveReply& r : live_[key]) {
      if (r.agentId != qs(e->agentId) || r.notice) continue;
      // A turn that goes on to its end after telling why its answer stopped short ended early,
      // not in failure: its words stay, with the reason under them.
      if (r.error && !r.text.isEmpty()) r.notice = std::exchange(r.error, std::nullopt);
      else if (!r.error) r.done = true;
    }
  } else if (event.isTerminal()) {
    // The round ended (completed, stopped or failed): what was still coming will not.
    for (LiveReply& r : live_[key])
      if (!r.error && !r.notice) r.done = true;
  } else if (auto* e = event.as<party::ApprovalRequested>()) {
    // The program asks to go on: a retry it waited for is over. (Its card is the request cards';
    // its row says it waits for the answer.)
    for (LiveReply& r : live_[key]) {
      if (r.agentId != qs(e->agentId) || r.done || r.error || r.notice) continue;
      r.retrying = false;
      if (e->waitMs > 0) r.asking.insert(qs(e->approvalId));
      emit store_.liveRowsChanged();
    }
    return;
  } else if (auto* e = event.as<party::ApprovalResolved>()) {
    for (LiveReply& r : live_[key])
      if (r.agentId == qs(e->agentId) && r.asking.erase(qs(e->approvalId)) > 0) emit store_.liveRowsChanged();
    return;
  } else {
    return;
  }
  emit store_.liveRowsChanged();
}

bool PartyLiveReplies::waitsFor(const CallOutput& call) { return !SignInWaits::shared().forOutput(call.output).isEmpty(); }

void PartyLiveReplies::clear(const QString& key) {
  // A call's sign-in that still waits keeps its row: the user may still finish it.
  if (auto calls = callOutputs_.find(key); calls != callOutputs_.end()) {
    std::erase_if(calls->second, [&](const CallOutput& c) { return !waitsFor(c); });
    if (calls->second.empty()) callOutputs_.erase(calls);
  }
  // A failed turn, or an answer that ended early, stays where it was: the next message does not
  // take its row away. Nor does it take the row of an answer still coming: the core answers the
  // next message after it.
  bool had = false;
  if (auto replies = live_.find(key); replies != live_.end()) {
    const size_t shown = store_.threads_.shownKey() == key ? store_.currentMessagesModel()->items().size() : 0;
    for (LiveReply& r : replies->second)
      if (r.error || r.notice) kept_[key].push_back(KeptReply{std::move(r), shown, ++keptSerial_});
    had = std::erase_if(replies->second, [](const LiveReply& r) { return r.done || r.error || r.notice; }) > 0;
    if (replies->second.empty()) live_.erase(replies);
  }
  if (notes_.erase(key) > 0 || had) emit store_.liveRowsChanged();
}

void PartyLiveReplies::setNote(const QString& key, const QString& note) {
  notes_[key] = note;
  emit store_.liveRowsChanged();
}

void PartyLiveReplies::markFinishedRead(const QString& key) {
  if (auto replies = live_.find(key); replies != live_.end())
    for (LiveReply& r : replies->second) r.read = r.read || r.done;
}

void PartyLiveReplies::dropFinished(const QString& key) {
  auto replies = live_.find(key);
  if (replies != live_.end() && std::erase_if(replies->second, [](const LiveReply& r) { return r.read; }) > 0)
    emit store_.liveRowsChanged();
}

std::vector<PartyLiveRow> PartyLiveReplies::rows() const {
  std::vector<PartyLiveRow> rows;
  const std::optional<QString> key = store_.threads_.shownKey();
  if (!key) return rows;
  std::optional<size_t> after;
  const auto row = [&](const QString& id, const QString& role, const QString& status, const QString& name, const QString& text,
                       const std::string& at) {
    GlueService::ChatItem item;
    item.id = ss(QStringLiteral("live:") + *key + u':' + id);
    item.created_at = at;
    item.conversation_id = ss(*key);
    item.item_type = "message";
    item.role = ss(role);
    item.status = ss(status);
    item.content = ss(text);
    rows.push_back(PartyLiveRow{PartyMessage(item, std::nullopt), name, after});
  };
  // The core keeps a failed turn in the session as a line naming the agent and the error: once the
  // conversation shows that line, the live row saying the same would show it twice.
  // The same holds for the line of an answer that stopped early: the stored line, with its own time,
  // stands for the live notice.
  std::set<std::pair<QString, QString>> storedFailures;
  for (const PartyMessage& m : store_.currentMessages_.items()) {
    if (!m.metadata()) continue;
    const QJsonObject meta = QJsonDocument::fromJson(m.metadata()->toUtf8()).object();
    const QJsonObject failed = meta.value(QStringLiteral("failed_reply")).toObject();
    if (!failed.isEmpty())
      storedFailures.emplace(failed.value(QStringLiteral("agent_id")).toString(), failed.value(QStringLiteral("error")).toString());
    const QJsonObject stopped = meta.value(QStringLiteral("stopped_reply")).toObject();
    if (!stopped.isEmpty())
      storedFailures.emplace(stopped.value(QStringLiteral("agent_id")).toString(), stopped.value(QStringLiteral("notice")).toString());
  }
  const auto stored = [&](const LiveReply& r, const QString& error) { return storedFailures.contains({r.agentId, error}); };
  // A reply that failed, or whose text ended early, in its rows. Once the session's line stands
  // for it, the line leads to the words kept: they are not left as a row under what came after.
  const auto stopped = [&](const QString& id, const LiveReply& r) {
    if (stored(r, r.error ? *r.error : r.notice.value_or(QString()))) return;
    if (r.error) {
      if (!r.text.isEmpty())
        row(id + QStringLiteral(":text"), QStringLiteral("assistant"), QStringLiteral("incomplete"), r.agentName, r.text, r.startedAt);
      row(id, QStringLiteral("assistant"), QStringLiteral("failed"), r.agentName, QStringLiteral("Could not answer: ") + *r.error, r.startedAt);
    } else if (r.notice) {
      row(id, QStringLiteral("assistant"), QStringLiteral("incomplete"), r.agentName, r.text, r.startedAt);
      row(id + QStringLiteral(":notice"), QStringLiteral("system"), QStringLiteral("completed"), r.agentName, *r.notice, r.startedAt);
    }
  };
  if (auto kept = kept_.find(*key); kept != kept_.end()) {
    for (const KeptReply& k : kept->second) {
      after = k.after;
      stopped(QStringLiteral("kept") + QString::number(k.serial), k.reply);
    }
    after.reset();
  }
  if (auto replies = live_.find(*key); replies != live_.end()) {
    for (const LiveReply& r : replies->second) {
      if (r.error || r.notice) {
        stopped(r.agentId, r);
      } else if (!r.text.isEmpty() || !r.done) {
        const QString waiting = !r.retrying              ? QStringLiteral("…")
                                : r.waiting               ? r.retryReason + QStringLiteral("…")
                                : r.retryReason.isEmpty() ? QStringLiteral("retrying…")
                                                          : QStringLiteral("retrying… (") + r.retryReason + u')';
        // What the program does now, under its words so far: its requests that wait first.
        const QString working = r.done                 ? QString()
                                : r.asking.size() > 1  ? QStringLiteral("%1 requests wait for your answer…").arg(r.asking.size())
                                : !r.asking.empty()    ? QStringLiteral("Waits for your answer…")
                                : r.working.empty()    ? QString()
                                                       : r.working.back().second;
        const QString text = r.text.isEmpty() ? (working.isEmpty() ? waiting : working)
                             : working.isEmpty() ? r.text
                                                 : r.text + QStringLiteral("\n\n") + working;
        row(r.agentId, QStringLiteral("assistant"), QStringLiteral("in_progress"), r.agentName, text, r.startedAt);
      }
    }
  }
  // A turn's call that met a sign-in still waiting: its output, under which the feed shows the wait.
  if (auto calls = callOutputs_.find(*key); calls != callOutputs_.end()) {
    for (const CallOutput& c : calls->second) {
      if (!waitsFor(c)) continue;
      GlueService::ChatItem item;
      item.id = ss(QStringLiteral("live:") + *key + QStringLiteral(":call:") + c.agentId + u':' + c.callId);
      item.created_at = c.at;
      item.conversation_id = ss(*key);
      item.item_type = "tool_call_output";
      item.role = "assistant";
      item.status = "completed";
      item.call_id = ss(c.callId);
      item.name = ss(c.toolName);
      item.output = ss(c.output);
      rows.push_back(PartyLiveRow{PartyMessage(item, std::nullopt), c.agentName, std::nullopt});
    }
  }
  if (auto note = notes_.find(*key); note != notes_.end())
    row(QStringLiteral("note"), QStringLiteral("system"), QStringLiteral("completed"), QStringLiteral("Kivo"), note->second, base::rfc3339_now());
  return rows;
}

}  // namespace kivo
