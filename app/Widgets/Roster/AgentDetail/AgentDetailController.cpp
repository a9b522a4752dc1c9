/*
 * Keeps an open agent screen in step with the roster and carries accepts and dismissals of a
 * pending update to the store. The given agent is looked up in the roster by id, and the result
 * becomes the current record, from which the review rows are rebuilt on a change. Accepts and
 * dismissals resolve asynchronously and share one busy flag, so a second one is dropped while the
 * first runs. Nothing is looked up until an agent is given and, for a controller made in QML, the
 * component is complete.
 */
#include "Widgets/Roster/AgentDetail/AgentDetailController.h"

#include <QVariantMap>
#include <cstdio>

#include "Environment/AppSingleton.h"
#include "Stores/AgentStore.h"

namespace kivo {

namespace {

// The store's answer as the review reads it: a refusal the store made unasked carries no text,
// and a failed core call carries the error text read on the thread that made it.
PendingUpdateOutcome outcomeOf(const AgentStore::Result<bool>& result) {
  // A call that went through can still answer false; that becomes a failure without text, for
  // which runFlow shows its fallback.
  if (result) return {*result, std::nullopt};
  if (result.error().error) return {false, QString::fromStdString(*result.error().error)};
  return {false, std::nullopt};
}

}  // namespace

QFuture<PendingUpdateOutcome> StorePendingUpdateBackend::acceptPendingUpdate(const QString& agentId,
                                                                            const QStringList& fields) {
  // With this as the context, the conversion runs in this object's thread and is dropped if the
  // object is destroyed first.
  return store_.acceptPendingUpdate(agentId, fields).then(this, [](const AgentStore::Result<bool>& r) {
    return outcomeOf(r);
  });
}

QFuture<PendingUpdateOutcome> StorePendingUpdateBackend::dismissPendingUpdate(const QString& agentId) {
  return store_.dismissPendingUpdate(agentId).then(this, [](const AgentStore::Result<bool>& r) { return outcomeOf(r); });
}

PendingUpdateBackend& PendingUpdateBackend::shared() {
  static PendingUpdateBackend* const backend = adoptAppSingleton(new StorePendingUpdateBackend(AgentStore::shared()));
  return *backend;
}

AgentDetailController::AgentDetailController(LoadoutBackend* roster, PendingUpdateBackend* updates, QObject* parent)
    : QObject(parent), updates_(updates) {
  // Goes through the setter so that a null roster becomes the shared one and the publish signal is
  // connected. No agent is set yet, so the refresh inside returns at once.
  setBackend(roster);
}

void AgentDetailController::setBackend(LoadoutBackend* backend) {
  if (!backend) backend = &LoadoutBackend::shared();
  if (backend == roster_) return;
  // Without this, a replaced roster would go on triggering refreshes here.
  if (roster_) disconnect(roster_, nullptr, this, nullptr);
  roster_ = backend;
  connect(roster_, &LoadoutBackend::rosterPublished, this, &AgentDetailController::refreshCurrent);
  emit backendChanged();
  refreshCurrent();
}

void AgentDetailController::setUpdates(PendingUpdateBackend* updates) {
  if (!updates) updates = &PendingUpdateBackend::shared();
  if (updates == updates_) return;
  updates_ = updates;
  emit backendChanged();
}

void AgentDetailController::componentComplete() {
  complete_ = true;
  refreshCurrent();
}

void AgentDetailController::setAgentValue(const QVariant& value) {
  if (auto agent = AgentConfig::fromVariant(value)) setAgent(*agent);
}

void AgentDetailController::setAgent(const AgentConfig& agent) {
  const bool first = !hasAgent_;
  hasAgent_ = true;
  agent_ = agent;
  // Only the first record picks the tab; later ones leave the user's selection alone.
  if (first) {
    selected_ = agent_detail::initialTab(agent);
    emit selectedTabChanged();
  }
  emit agentChanged();
  refreshCurrent();
}

void AgentDetailController::setParticipant(const QVariant& participant) {
  const bool had = participant_.isValid() && !participant_.isNull();
  participant_ = participant;
  emit participantChanged();
  // The tab list notifies through currentAgentChanged and depends on whether a participant is
  // present, not on which one, so swapping one for another does not emit it.
  if (had != (participant.isValid() && !participant.isNull())) emit currentAgentChanged();
}

QStringList AgentDetailController::tabs() const {
  QStringList names;
  for (agent_detail::Tab t : agent_detail::availableTabs(current_, participant_.isValid() && !participant_.isNull()))
    names << agent_detail::tabName(t);
  return names;
}

void AgentDetailController::selectTab(const QString& name) {
  const auto tab = agent_detail::tabFromName(name);
  if (!tab || *tab == selected_) return;
  selected_ = *tab;
  emit selectedTabChanged();
}

void AgentDetailController::refreshCurrent() {
  if (!hasAgent_ || !complete_) return;
  // An agent the roster no longer holds (or never held) is shown as given.
  std::optional<AgentConfig> live = roster_ ? roster_->agent(agent_.id()) : std::nullopt;
  AgentConfig next = live ? *live : agent_;
  // Must be compared before the move below replaces current_. The second condition lets the very
  // first look through even when the record equals a default one, so the review is built and the
  // views are notified at least once.
  const bool changed = !(next.fields() == current_.fields()) || reviewedText_ == std::nullopt;
  current_ = std::move(next);
  if (!changed) return;
  review_ = agent_detail::reviewPendingUpdate(current_);
  emit currentAgentChanged();
  emit reviewChanged();
  // The automatic dismissal looks again only when the pending text is new.
  if (!reviewedText_ || *reviewedText_ != current_.pendingUpdateJson()) {
    // The outer optional says whether a text was ever looked at, the inner one whether there was a
    // text. Going from text A to none and back to A therefore counts as new each time, while a
    // failed dismissal of A is not repeated on every publish. It is recorded before the call so
    // that a refresh during it sees A as handled.
    reviewedText_ = current_.pendingUpdateJson();
    autoDismissIfNoVisibleDiffs();
  }
}

QVariantList AgentDetailController::pendingChangesValue() const {
  QVariantList rows;
  for (const auto& c : review_.changes)
    rows << QVariantMap{{"id", c.id}, {"title", c.title}, {"oldValue", c.oldValue}, {"newValue", c.newValue},
                        {"fieldKeys", c.fieldKeys}};
  return rows;
}

void AgentDetailController::acceptAll() {
  // Also sends keys no row shows: with an accent row and a proposed name equal to the current one,
  // the keys are accent_color, then name.
  applyFields(agent_detail::acceptAllFieldKeys(review_.changes, review_.payload));
}

void AgentDetailController::acceptChange(const QString& id) {
  for (const auto& c : review_.changes)
    if (c.id == id) return applyFields(c.fieldKeys);
}

void AgentDetailController::applyFields(const QStringList& keys) {
  const QStringList fields = agent_detail::withoutRepeats(keys);
  if (fields.isEmpty() || applying_ || !updates_) return;
  runFlow(updates_->acceptPendingUpdate(current_.id(), fields), QStringLiteral("Failed to apply pending update."));
}

void AgentDetailController::dismissPendingUpdate() {
  if (applying_ || !updates_) return;
  runFlow(updates_->dismissPendingUpdate(current_.id()), QStringLiteral("Failed to dismiss pending update."));
}

void AgentDetailController::runFlow(QFuture<PendingUpdateOutcome> flow, const QString& fallback) {
  // Clears the message of an earlier attempt, so an error on screen belongs to the latest one.
  setError(std::nullopt);
  setApplying(true);
  flow.then(this, [this, fallback](PendingUpdateOutcome outcome) {
    // Set before the busy flag drops, so a view reacting to applyingChanged already finds the
    // error.
    if (!outcome.ok) setError(outcome.error.value_or(fallback));
    setApplying(false);
  });
}

void AgentDetailController::autoDismissIfNoVisibleDiffs() {
  // Unlike runFlow, this leaves the error property alone: the user did not ask for the dismissal,
  // so a failure only goes to standard output.
  if (!review_.autoDismiss || applying_ || !updates_) return;
  setApplying(true);
  updates_->dismissPendingUpdate(current_.id()).then(this, [this](PendingUpdateOutcome outcome) {
    if (!outcome.ok) {
      const QString line = QStringLiteral("[AgentDetailView] Auto-dismiss pending update failed: ") +
                           outcome.error.value_or(QStringLiteral("Unknown error"));
      std::fprintf(stdout, "%s\n", line.toUtf8().constData());
      std::fflush(stdout);
    }
    setApplying(false);
  });
}

void AgentDetailController::setApplying(bool applying) {
  if (applying == applying_) return;
  applying_ = applying;
  emit applyingChanged();
}

void AgentDetailController::setError(std::optional<QString> error) {
  if (error == error_) return;
  error_ = std::move(error);
  emit pendingUpdateErrorChanged();
}

}  // namespace kivo
