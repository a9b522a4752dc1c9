/*
 * Connects the agent store and the roster rules to QML through bindable state. Store signals
 * rebuild the bench or re-evaluate whether syncing is allowed, while user actions go the other
 * way, into the drop queue or into asynchronous registry calls whose replies set the error text.
 * The strip's status takes its inputs through setters and a time tick, and caches its sentence
 * between them. The remaining helpers compute card values and read drop events without keeping
 * state.
 */
#include "Widgets/Roster/RosterWidgetModels.h"

#include "Services/Entries/TimeTickPublisher.h"
#include "Widgets/Roster/RosterRules.h"

namespace kivo {

// ---- RosterAgentsModel ----

RosterAgentsModel::RosterAgentsModel(QObject* parent) : QObject(parent) {}

void RosterAgentsModel::setStore(AgentStore* store) {
  if (store_ == store) return;
  // Drop the old store's connection first, or its later publishes would still rebuild this model.
  disconnect(published_);
  store_ = store;
  // The queue is bound to one store by reference, so a new store needs a new queue; drops still
  // waiting in the old one go with it.
  drops_.reset(store ? new RosterDropQueue(*store) : nullptr);
  if (store) published_ = connect(store, &AgentStore::agentsChanged, this, &RosterAgentsModel::rebuild);
  // Rebuilt before the signal, so handlers of `storeChanged` already see the new bench.
  rebuild();
  emit storeChanged();
}

void RosterAgentsModel::rebuild() {
  bench_.replace(store_ ? rosterwidget::benchOrder(store_->agents()) : QList<AgentConfig>{});
  emit rosterChanged();
}

QVariantList RosterAgentsModel::slotAgents() const {
  QVariantList out;
  for (int slot = 1; slot <= rosterwidget::kPartySlots; ++slot) {
    std::optional<AgentConfig> agent = store_ ? rosterwidget::slotOccupant(store_->partyAgents(), slot) : std::nullopt;
    // An empty slot still adds an entry, an invalid variant, so index 0 is always slot 1 and the
    // list keeps its length.
    out.push_back(agent ? QVariant::fromValue(*agent) : QVariant());
  }
  return out;
}

int RosterAgentsModel::partyCount() const { return store_ ? static_cast<int>(store_->partyAgents().size()) : 0; }
QString RosterAgentsModel::partyCountText() const { return rosterwidget::partyCountText(partyCount()); }
QString RosterAgentsModel::benchCountText() const { return rosterwidget::benchCountText(bench_.count()); }

void RosterAgentsModel::loadIfNeeded() {
  if (store_) store_->loadIfNeeded();
}

bool RosterAgentsModel::dropOnSlot(const QStringList& items, int slot) {
  return drops_ && drops_->dropOnSlot(items, slot);
}

bool RosterAgentsModel::dropOnBench(const QStringList& items) { return drops_ && drops_->dropOnBench(items); }

// ---- RosterFullState ----

RosterFullState::RosterFullState(QObject* parent) : QObject(parent) {}

void RosterFullState::setStore(AgentStore* store) {
  if (store_ == store) return;
  // The page listens to two signals of the store, so both connections are kept and cut together
  // when the store changes.
  for (const auto& c : watched_) disconnect(c);
  watched_.clear();
  store_ = store;
  if (store) {
    watched_ << connect(store, &AgentStore::isSyncingRegistryChanged, this, &RosterFullState::isSyncDisabledChanged)
             << connect(store, &AgentStore::isLoadingChanged, this, &RosterFullState::isSyncDisabledChanged);
  }
  emit storeChanged();
  // The new store may be loading or syncing in a different state, and having none disables
  // syncing, so bindings must read again.
  emit isSyncDisabledChanged();
}

void RosterFullState::setSelectedSection(Section section) {
  if (section_ == section) return;
  section_ = section;
  emit selectedSectionChanged();
}

bool RosterFullState::isSyncDisabled() const {
  // The page's own flag covers a reset from the confirmation until its reply has been handled,
  // whatever the store reports meanwhile.
  return resetting_ || !store_ || store_->isSyncingRegistry() || store_->isLoading();
}

QVariantList RosterFullState::sections() const {
  return {QVariantMap{{"section", Agents}, {"title", "Agents"}, {"symbol", "person.2"}},
          QVariantMap{{"section", Skills}, {"title", "Skills"}, {"symbol", "hammer"}},
          QVariantMap{{"section", Prompts}, {"title", "Prompts"}, {"symbol", "text.bubble"}}};
}

void RosterFullState::setSyncError(const QString& text) {
  if (syncError_ == text) return;
  syncError_ = text;
  emit syncErrorMessageChanged();
}

void RosterFullState::setResetting(bool value) {
  if (resetting_ == value) return;
  resetting_ = value;
  emit isResettingToRegistryChanged();
  emit isSyncDisabledChanged();
}

namespace {
// The failed call's own error text, else the fallback.
QString failureText(const GlueService::Failure& failure, const QString& fallback) {
  // An error that is present but empty counts as missing, so the user never gets a blank message.
  return failure.error && !failure.error->empty() ? QString::fromStdString(*failure.error) : fallback;
}
}  // namespace

void RosterFullState::syncRegistry() {
  setSyncError({});
  // Without a store the old error is cleared, but nothing starts and `registryActionFinished` is
  // not emitted.
  if (!store_) return;
  store_->syncRegistry().then(this, [this](std::optional<AgentStore::Result<GlueService::RegistrySyncResult>> r) {
    const QString fallback = QStringLiteral("Sync failed.");
    // An empty outer optional carries no failure to quote, so it gets the fallback; a failed
    // result supplies its own text. Success leaves the text as cleared at the start.
    if (!r) setSyncError(fallback);
    else if (!*r) setSyncError(failureText(r->error(), fallback));
    emit registryActionFinished();
  });
}

void RosterFullState::startOver() {
  setSelectedSection(Agents);
  setSyncError({});
  cancelReset();
}

void RosterFullState::requestReset() {
  if (confirming_) return;
  confirming_ = true;
  emit showResetConfirmationChanged();
}

void RosterFullState::cancelReset() {
  if (!confirming_) return;
  confirming_ = false;
  emit showResetConfirmationChanged();
}

void RosterFullState::confirmReset() {
  // Only closes the confirmation; the reset itself goes ahead below.
  cancelReset();
  setSyncError({});
  if (!store_) return;
  setResetting(true);
  store_->resetToRegistry().then(this, [this](AgentStore::Result<bool> r) {
    const QString fallback = QStringLiteral("Reset failed.");
    if (!r) setSyncError(failureText(r.error(), fallback));
    else if (!*r) setSyncError(fallback);
    // The flag falls before the final signal, so its listeners no longer see a reset running.
    setResetting(false);
    emit registryActionFinished();
  });
}

// ---- RegistrySyncStatus ----

RegistrySyncStatus::RegistrySyncStatus(QObject* parent)
    : RegistrySyncStatus(TimeTickPublisher::shared(), [] { return QDateTime::currentDateTime(); }, parent) {}

// `clock` must be callable, since the constructor already asks it for the time. `ticks` may be
// null; the text then changes only through the setters.
RegistrySyncStatus::RegistrySyncStatus(TimeTickPublisher* ticks, Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)) {
  if (ticks) connect(ticks, &TimeTickPublisher::tickChanged, this, &RegistrySyncStatus::recompute);
  recompute();
}

void RegistrySyncStatus::setLastSyncAt(const QDateTime& value) {
  // Validity is compared as well because it decides between the never-synced and the synced state.
  if (lastSync_ == value && lastSync_.isValid() == value.isValid()) return;
  lastSync_ = value;
  recompute();
}

void RegistrySyncStatus::setSyncingRegistry(bool value) {
  if (syncing_ == value) return;
  syncing_ = value;
  recompute();
}

void RegistrySyncStatus::setPendingCount(int value) {
  if (pending_ == value) return;
  pending_ = value;
  // The pending text is computed when read, so the cached status sentence needs no renewal here.
  emit changed();
}

RegistrySyncStatus::Tone RegistrySyncStatus::statusTone() const {
  // Same precedence as the status text: a running sync hides the last sync time.
  if (syncing_) return Syncing;
  return lastSync_.isValid() ? Synced : NeverSynced;
}

QString RegistrySyncStatus::pendingText() const {
  return pending_ > 0 ? rosterwidget::pendingUpdatesText(pending_) : QString();
}

void RegistrySyncStatus::recompute() {
  const std::optional<QDateTime> last = lastSync_.isValid() ? std::optional(lastSync_) : std::nullopt;
  // The sentence depends on the clock, so it is stored here and stays the same between ticks;
  // `changed` goes out even when the wording is equal.
  text_ = rosterwidget::syncStatusText(syncing_, last, clock_());
  emit changed();
}

// ---- RosterLook ----

double RosterLook::contentWidth(double available) const { return rosterwidget::contentWidth(available); }
double RosterLook::experienceFillWidth(double xp) const { return rosterwidget::experienceFillWidth(xp); }

QVariantMap RosterLook::cardPanel(bool hovered, bool pending) const {
  // A pending update keeps a stroke without hover (0.45) and strengthens it under hover (0.65
  // rather than 0.5).
  const double stroke = pending ? (hovered ? 0.65 : 0.45) : (hovered ? 0.5 : 0.0);
  return {{"fillAccent", hovered}, {"strokeOpacity", stroke}};
}

QString RosterLook::droppedAgentId(QObject* drop) const {
  if (!drop) return {};
  // Text wins over the source item, even when that text is empty.
  if (drop->property("hasText").toBool()) return drop->property("text").toString();
  const auto* source = drop->property("source").value<QObject*>();
  const QVariant id = source ? source->property("agentId") : QVariant();
  // Only a real string is accepted: a missing property or a numeric `agentId` such as 7 gives "",
  // not a converted value.
  return id.typeId() == QMetaType::QString ? id.toString() : QString();
}

}  // namespace kivo
