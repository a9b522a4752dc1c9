/*
 * Keeps the typed system prompt apart from the stored one and decides when each may overwrite the
 * other. `edit()` gives every delayed save a token and starts a timer, `save()` writes and
 * reloads, and `finish()` closes the token's bookkeeping. `agentReplaced()` takes over a stored
 * prompt only when `pending_` and `running_` show that no edit is open.
 */
#include "Widgets/Roster/AgentDetail/PromptController.h"

#include <QCoreApplication>
#include <QPointer>

namespace kivo {

namespace {
// An emptied editor is stored as an invalid QVariant, not as an empty string.
QVariant promptValue(const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); }
}  // namespace

PromptController::PromptController(QObject* parent)
    : PromptController(LoadoutBackend::shared(), SectionClock::system(), parent) {}

PromptController::PromptController(LoadoutBackend& backend, SectionClock& clock, QObject* parent)
    : LoadoutSectionController(&backend, parent), clock_(&clock) {
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &PromptController::flush);
}

PromptController::~PromptController() { flush(); }

void PromptController::agentReplaced(const std::optional<AgentConfig>& previous) {
  if (!previous || previous->loadoutId() != agent_.loadoutId()) {
    // Another loadout discards the open edit; for the same loadout only a changed prompt matters,
    // and it is taken over just when nothing waits or runs.
    hydrate();
  } else if (previous->systemPrompt() != agent_.systemPrompt() && !pending_ && running_.isEmpty()) {
    setText(agent_.systemPrompt());
  }
}

void PromptController::hydrate() {
  cancelTimer();
  // Tokens start at 1, so 0 matches no save: one still running for the previous loadout ends in
  // `finish()` without touching the new pending state.
  newest_ = 0;
  running_.clear();
  setPending(false);
  setText(agent_.systemPrompt());
}

void PromptController::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

void PromptController::setPending(bool pending) {
  if (pending == pending_) return;
  pending_ = pending;
  emit hasPendingSaveChanged();
}

void PromptController::cancelTimer() {
  if (timer_ != 0) clock_->cancel(std::exchange(timer_, 0));
}

void PromptController::edit(const QString& text) {
  if (text == text_) return;
  setText(text);
  if (agent_.loadoutId().isEmpty()) return;
  cancelTimer();
  if (text == agent_.systemPrompt()) {
    newest_ = 0;
    setPending(false);
    return;
  }
  const quint64 token = ++nextToken_;
  newest_ = token;
  setPending(true);
  // The loadout id and the text are captured at the time of the edit, so the save does not depend
  // on what `agent_` holds when the timer fires.
  timer_ = clock_->after(kSaveDelayMs, [this, token, loadoutId = agent_.loadoutId(), text] {
    timer_ = 0;
    save(token, loadoutId, text);
  });
}

void PromptController::save(quint64 token, QString loadoutId, QString text) {
  running_.insert(token);
  QPointer<LoadoutBackend> backend = backend_;
  backend_->saveField(loadoutId, kField, promptValue(text)).then(this, [this, token, backend](bool stored) {
    if (!stored || !backend) return finish(token);
    backend->refresh().then(this, [this, token] { finish(token); });
  });
}

// If save 1 is still running when the user types again, `newest_` becomes 2; the end of save 1
// then only leaves `running_`, and the pending flag stays until save 2 ends. Failed saves end here
// too.
void PromptController::finish(quint64 token) {
  running_.remove(token);
  if (token != newest_) return;  // a newer edit waits or runs: its bookkeeping stays
  newest_ = 0;
  setPending(false);
}

void PromptController::flush() {
  // Must be read before `cancelTimer()`, which sets `timer_` to 0. A save that is already running
  // has no timer left, so it is not sent a second time.
  const bool waited = pending_ && timer_ != 0;
  cancelTimer();
  if (!waited) return;
  newest_ = 0;
  setPending(false);
  if (agent_.loadoutId().isEmpty() || text_ == agent_.systemPrompt()) return;
  // The save and its reload belong to the backend, not to this controller: they run to their end
  // even when the section is gone.
  QPointer<LoadoutBackend> backend = backend_;
  backend_->saveField(agent_.loadoutId(), kField, promptValue(text_)).then(backend_, [backend](bool stored) {
    if (stored && backend) backend->refresh();
  });
}

}  // namespace kivo
