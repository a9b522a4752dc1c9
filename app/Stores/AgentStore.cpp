/*
 * Publishes the agent roster as two list models and carries out the changes made to it. Core calls
 * run on a thread pool, and their continuations are bound to the store, so its fields are touched
 * on its own thread and need no lock. Calls made through change reload the roster before the
 * caller's future finishes; a party slot change patches the shown list instead. Loads carry a
 * generation number, and a result that has been overtaken is dropped. Callers waiting on a load
 * share one list and are released together by publish.
 */
#include "Stores/AgentStore.h"

#include <QCoreApplication>
#include <QMutex>
#include <QQmlEngine>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>

#include <core/db/roster/loadouts.hpp>

#include "Environment/AppSingleton.h"
#include "Environment/PoolTask.h"

namespace kivo {

// ---- AgentListModel ----

int AgentListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant AgentListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const AgentConfig& a = items_[index.row()];
  switch (role) {
    case AgentRole: return QVariant::fromValue(a);
    case IdRole: return a.id();
    case NameRole:
    case Qt::DisplayRole: return a.name();
    case PartySlotRole: return a.partySlotValue();
    default: return {};
  }
}

QHash<int, QByteArray> AgentListModel::roleNames() const {
  return {{AgentRole, "agent"}, {IdRole, "agentId"}, {NameRole, "name"}, {PartySlotRole, "partySlot"}};
}

// Rows with the same ids in the same order are updated in place, which lets views keep their
// delegates and scroll position. Other differences reset the model: going from a, b to b, a resets
// without countChanged, while going from a, b to a also emits it.
void AgentListModel::replace(const QList<AgentConfig>& items) {
  const bool sameRows = items.size() == items_.size() &&
                        std::equal(items.begin(), items.end(), items_.begin(),
                                   [](const AgentConfig& a, const AgentConfig& b) { return a.id() == b.id(); });
  if (!sameRows) {
    const bool countChanges = items.size() != items_.size();
    beginResetModel();
    items_ = items;
    endResetModel();
    if (countChanges) emit countChanged();
    return;
  }
  for (qsizetype row = 0; row < items.size(); ++row) {
    if (items[row] == items_[row]) continue;
    items_[row] = items[row];
    emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
  }
}

// ---- AgentStore ----

namespace {
std::string str(const QString& text) { return text.toStdString(); }
std::optional<std::string> str(const std::optional<QString>& text) {
  return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}
// A success holding false: the store turned the request down without calling the core, which
// callers can tell from an error.
GlueService::Result<bool> refusedUnasked() { return false; }
}  // namespace

AgentStore::AgentStore(QObject* parent) : QObject(parent) {
  pool_.setMaxThreadCount(4);
}

AgentStore::~AgentStore() { pool_.waitForDone(); }

AgentStore& AgentStore::shared() {
  static AgentStore* const store = adoptAppSingleton(new AgentStore(nullptr));
  return *store;
}

AgentStore* AgentStore::create(QQmlEngine*, QJSEngine*) { return &shared(); }

std::optional<AgentConfig> AgentStore::agent(const QString& id) const {
  for (const AgentConfig& a : agents())
    if (a.id() == id) return a;
  return std::nullopt;
}

int AgentStore::pendingRegistryUpdateCount() const {
  return static_cast<int>(std::count_if(agents().begin(), agents().end(),
                                        [](const AgentConfig& a) { return a.hasPendingUpdate(); }));
}

// The call runs off the store's thread, so the lambdas passed in carry copies of their arguments
// and read no store field.
template <class T>
QFuture<T> AgentStore::onPool(std::function<T()> call) {
  return runOnPool<T>(pool_, std::move(call));
}

// One changing core call on the pool; a success (true or a record) reloads the roster before the
// caller resumes, a failure or a refusal reloads nothing.
template <class T>
QFuture<AgentStore::Result<T>> AgentStore::change(std::function<Result<T>()> call) {
  auto promise = std::make_shared<QPromise<Result<T>>>();
  QFuture<Result<T>> future = promise->future();
  promise->start();
  onPool<Result<T>>(std::move(call)).then(this, [this, promise](Result<T> result) {
    bool reload = result.has_value();
    // For bool calls a success may still hold false, meaning the core refused, and a refusal
    // leaves nothing to read again.
    if constexpr (std::is_same_v<T, bool>) reload = reload && *result;
    if (!reload) {
      promise->addResult(std::move(result));
      promise->finish();
      return;
    }
    // The answer waits for the next published roster, so the caller resumes with the reload done.
    // If a newer load overtakes this one, that load's publish releases it.
    refresh().then(this, [promise, result = std::move(result)] {
      promise->addResult(result);
      promise->finish();
    });
  });
  return future;
}

template <class T>
static QFuture<T> readyFuture(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  // Must be finished before it goes out of scope: a QPromise destroyed unfinished cancels its
  // future.
  promise.finish();
  return promise.future();
}

// Waiters are not tied to one load. They finish with the next publish, so callers of an overtaken
// load are released by the one that replaced it.
QFuture<void> AgentStore::joinNewest() {
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  waiters_.push_back(waiter);
  return waiter->future();
}

QFuture<void> AgentStore::load() {
  if (isLoading_) return joinNewest();
  return startLoad();
}

QFuture<void> AgentStore::loadIfNeeded() {
  if (hasLoaded_) {
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
  }
  return load();
}

QFuture<void> AgentStore::refresh() {
  // Starts a new load even while one is running, since that one may have read the core before the
  // latest change. Clearing the flag makes loadIfNeeded wait for the new roster instead of
  // returning at once.
  setLoaded(false);
  return startLoad();
}

QFuture<void> AgentStore::startLoad() {
  const quint64 generation = ++generation_;
  // Marks the slot changes known when the load begins. If patchSeq_ is 3 now and a change numbered
  // 4 is accepted meanwhile, publish drops patches up to 3 and applies 4 to the snapshot.
  const quint64 patchMark = patchSeq_;
  QFuture<void> joined = joinNewest();
  setLoading(true);
  onPool<roster::RosterSnapshot>([] { return roster::buildRoster(); })
      .then(this, [this, generation, patchMark](roster::RosterSnapshot snapshot) {
        if (generation != generation_) return;  // a newer load owns the roster and the flag
        publish(std::move(snapshot), patchMark);
      });
  return joined;
}

void AgentStore::publish(roster::RosterSnapshot snapshot, quint64 patchMark) {
  // Slot changes accepted after this load began are newer than what it read.
  std::erase_if(patches_, [patchMark](const SlotPatch& p) { return p.seq <= patchMark; });
  // Oldest first, so the latest of several slots for one agent wins. The patches stay listed until
  // a load begun after them is published.
  for (const SlotPatch& p : patches_)
    for (AgentConfig& a : snapshot.agents)
      if (a.id() == p.agentId) a = a.withPartySlot(p.slot);
  setAgents(snapshot.agents);
  setLastSync(snapshot.lastRegistryCheck);
  setLoaded(true);
  setLoading(false);
  // Both flags are settled by now, so a resumed caller reads the finished state. The list is
  // emptied before the loop, so a caller that starts another load joins a fresh one.
  for (auto& waiter : std::exchange(waiters_, {})) waiter->finish();
}

void AgentStore::setAgents(const QList<AgentConfig>& agents) {
  const bool changed = agents != agents_.items();
  agents_.replace(agents);
  QList<AgentConfig> seated;
  for (const AgentConfig& a : agents)
    if (a.isInParty()) seated.push_back(a);
  // The dereference relies on the filter above letting through agents that have a slot. Equal
  // slots keep their roster order.
  std::stable_sort(seated.begin(), seated.end(),
                   [](const AgentConfig& a, const AgentConfig& b) { return *a.partySlot() < *b.partySlot(); });
  party_.replace(seated);
  // Sent once both models are up to date, so a handler sees the party and the roster agree.
  if (changed) emit agentsChanged();
}

void AgentStore::patchSlot(const QString& agentId, std::optional<int64_t> slot) {
  // Logged as well as shown: a load already under way may return the old slot, and publish uses
  // this entry to put the new one back.
  patches_.push_back({++patchSeq_, agentId, slot});
  QList<AgentConfig> agents = agents_.items();
  for (AgentConfig& a : agents)
    if (a.id() == agentId) {
      a = a.withPartySlot(slot);
      break;
    }
  setAgents(agents);
}

void AgentStore::setLoading(bool value) {
  if (isLoading_ == value) return;
  isLoading_ = value;
  emit isLoadingChanged();
}
void AgentStore::setLoaded(bool value) {
  if (hasLoaded_ == value) return;
  hasLoaded_ = value;
  emit hasLoadedChanged();
}
void AgentStore::setSyncing(bool value) {
  if (isSyncingRegistry_ == value) return;
  isSyncingRegistry_ = value;
  emit isSyncingRegistryChanged();
}
void AgentStore::setLastSync(std::optional<QDateTime> value) {
  if (lastRegistrySyncAt_ == value) return;
  lastRegistrySyncAt_ = std::move(value);
  emit lastRegistrySyncAtChanged();
}

// ---- Agents ----

namespace {
// Fills the fields the create and update configs have in common; an update still needs its id,
// which updateAgent adds.
template <class Config>
Config draftConfig(const AgentDraft& d) {
  Config c;
  c.name = str(d.name);
  c.avatar_ref = str(d.avatarRef);
  c.accent_color = str(d.accentColor);
  c.level = d.level;
  c.xp = d.xp;
  c.avatar_tintable = d.avatarTintable;
  c.provider_id = str(d.providerId);
  c.backend_model = str(d.backendModel);
  return c;
}
template <class T>
GlueService::Result<bool> succeeded(const GlueService::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return true;
}
}  // namespace

QFuture<AgentStore::Result<bool>> AgentStore::createAgent(const AgentDraft& draft) {
  auto config = draftConfig<GlueService::CreateAgentConfig>(draft);
  return change<bool>([config] { return succeeded(GlueService::createAgent(config)); });
}

QFuture<AgentStore::Result<bool>> AgentStore::updateAgent(const QString& id, const AgentDraft& draft) {
  auto config = draftConfig<GlueService::UpdateAgentConfig>(draft);
  config.id = str(id);
  return change<bool>([config] { return succeeded(GlueService::updateAgent(config)); });
}

QFuture<AgentStore::Result<bool>> AgentStore::deleteAgent(const QString& id) {
  for (const AgentConfig& a : agents()) {
    if (a.id() != id) continue;
    // The last party member cannot be deleted. An id the store does not know falls through to the
    // core, which gives the answer.
    if (a.isInParty() && partyAgents().size() <= 1) return readyFuture(refusedUnasked());
    break;
  }
  return change<bool>([id = str(id)] { return GlueService::deleteAgent(id); });
}

const QStringList& AgentStore::pendingUpdateKeys() {
  static const QStringList keys{QStringLiteral("name"), QStringLiteral("accent_color"), QStringLiteral("avatar_tintable"),
                                QStringLiteral("model_version_id"), QStringLiteral("custom_model")};
  return keys;
}

QFuture<AgentStore::Result<bool>> AgentStore::acceptPendingUpdate(const QString& agentId, const QStringList& fields) {
  if (fields.isEmpty()) return readyFuture(refusedUnasked());
  std::vector<std::string> names;
  for (const QString& f : fields) {
    // One unknown name refuses the whole request: name together with level is turned down, and
    // name is not accepted alone.
    if (!pendingUpdateKeys().contains(f)) return readyFuture(refusedUnasked());
    names.push_back(str(f));
  }
  return change<bool>([id = str(agentId), names] { return GlueService::acceptAgentPendingFields(id, names); });
}

QFuture<AgentStore::Result<bool>> AgentStore::dismissPendingUpdate(const QString& agentId) {
  return change<bool>([id = str(agentId)] { return GlueService::dismissAgentPendingUpdate(id); });
}

// ---- Loadouts ----

QFuture<AgentStore::Result<std::vector<GlueService::AgentLoadout>>> AgentStore::getLoadouts(const QString& agentId) {
  // A read goes straight to the pool, since change would reload the roster on success.
  return onPool<Result<std::vector<GlueService::AgentLoadout>>>(
      [id = str(agentId)] { return GlueService::getLoadouts(id); });
}

QFuture<AgentStore::Result<bool>> AgentStore::setActiveLoadout(const QString& loadoutId) {
  return change<bool>([id = str(loadoutId)] { return GlueService::setActiveLoadout(id); });
}

QFuture<AgentStore::Result<GlueService::AgentLoadout>> AgentStore::createLoadout(const QString& agentId,
                                                                                const QString& name) {
  return change<GlueService::AgentLoadout>(
      [id = str(agentId), name = str(name)] { return GlueService::createLoadout(id, name); });
}

QFuture<AgentStore::Result<GlueService::AgentLoadout>> AgentStore::duplicateLoadout(const QString& loadoutId,
                                                                                   const QString& newName) {
  return change<GlueService::AgentLoadout>(
      [id = str(loadoutId), name = str(newName)] { return GlueService::duplicateLoadout(id, name); });
}

QFuture<AgentStore::Result<bool>> AgentStore::renameLoadout(const QString& loadoutId, const QString& name) {
  return change<bool>([id = str(loadoutId), name = str(name)] { return GlueService::renameLoadout(id, name); });
}

QFuture<AgentStore::Result<bool>> AgentStore::deleteLoadout(const QString& loadoutId) {
  return change<bool>([id = str(loadoutId)] { return GlueService::deleteLoadout(id); });
}

// Two kinds of nothing must be kept apart: none means the field or value is refused, while an
// empty LoadoutValue is a valid answer for null.
std::optional<GlueService::LoadoutValue> AgentStore::loadoutFieldValue(const QString& field, const QVariant& value) {
  enum class Kind { Real, Integer, Boolean, Text };
  static const std::map<QString, Kind> columns = [] {
    std::map<QString, Kind> out;
    // The tuning columns go in first as reals. The later lines assign instead of emplacing, so a
    // name listed in both places ends with the later kind.
    for (std::string_view c : db::roster::kLoadoutTuningColumns)
      out.emplace(QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size())), Kind::Real);
    for (const char* c : {"max_tokens", "top_k", "repetition_context_size", "seed"}) out[QString::fromLatin1(c)] = Kind::Integer;
    out[QStringLiteral("reasoning")] = Kind::Boolean;
    for (const char* c : {"stop_sequences", "reasoning_effort", "system_prompt"}) out[QString::fromLatin1(c)] = Kind::Text;
    return out;
  }();
  auto column = columns.find(field);
  if (column == columns.end()) return std::nullopt;
  if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr) return GlueService::LoadoutValue{};
  const int type = value.metaType().id();
  const bool integral = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                        type == QMetaType::Short || type == QMetaType::UShort;
  const bool real = type == QMetaType::Double || type == QMetaType::Float;
  switch (column->second) {
    case Kind::Boolean:
      // The type must match; the number 1 or the text true is refused, not converted.
      if (type == QMetaType::Bool) return GlueService::LoadoutValue{value.toBool()};
      return std::nullopt;
    case Kind::Text:
      if (type == QMetaType::QString) return GlueService::LoadoutValue{value.toString().toStdString()};
      return std::nullopt;
    case Kind::Integer: {
      if (integral) return GlueService::LoadoutValue{static_cast<int64_t>(value.toLongLong())};
      if (type == QMetaType::ULongLong && value.toULongLong() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return GlueService::LoadoutValue{static_cast<int64_t>(value.toULongLong())};
      // A script's number arrives as a real; a whole one in range is an integer.
      const double d = value.toDouble();
      // 40.0 becomes 40 and 40.5 is refused. The limit lies just under 2^53, about 9.007e15, so
      // whole numbers within it are exact in a double. NaN and infinity fail the finite test
      // before the cast.
      if (real && std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
        return GlueService::LoadoutValue{static_cast<int64_t>(d)};
      return std::nullopt;
    }
    case Kind::Real: {
      // Whole numbers are welcome in a real column, so 1 passes as 1.0; bools and text are
      // refused.
      if (!real && !integral) return std::nullopt;
      const double d = value.toDouble();
      if (!std::isfinite(d)) return std::nullopt;
      return GlueService::LoadoutValue{d};
    }
  }
  return std::nullopt;
}

QFuture<AgentStore::Result<bool>> AgentStore::updateLoadoutField(const QString& loadoutId, const QString& field,
                                                                 const QVariant& value) {
  auto checked = loadoutFieldValue(field, value);
  if (!checked) return readyFuture(refusedUnasked());
  return change<bool>([id = str(loadoutId), field = str(field), v = *checked] {
    return GlueService::updateLoadoutField(id, field, v);
  });
}

QFuture<AgentStore::Result<bool>> AgentStore::equipSkill(const QString& loadoutId, const QString& skillId) {
  return change<bool>([l = str(loadoutId), s = str(skillId)] { return GlueService::equipSkill(l, s); });
}

QFuture<AgentStore::Result<bool>> AgentStore::unequipSkill(const QString& loadoutId, const QString& skillId) {
  return change<bool>([l = str(loadoutId), s = str(skillId)] { return GlueService::unequipSkill(l, s); });
}

QFuture<AgentStore::Result<bool>> AgentStore::setSkillEager(const QString& loadoutId, const QString& skillId, bool eager) {
  return change<bool>([l = str(loadoutId), s = str(skillId), eager] { return GlueService::setSkillEager(l, s, eager); });
}

// ---- Party and registry ----

QFuture<AgentStore::Result<bool>> AgentStore::setPartySlot(const QString& agentId, std::optional<int64_t> slot) {
  const bool known = std::any_of(agents().begin(), agents().end(), [&](const AgentConfig& a) { return a.id() == agentId; });
  if (!known) return readyFuture(refusedUnasked());
  auto promise = std::make_shared<QPromise<Result<bool>>>();
  QFuture<Result<bool>> future = promise->future();
  promise->start();
  onPool<Result<bool>>([id = str(agentId), slot] { return GlueService::setPartySlot(id, slot); })
      .then(this, [this, promise, agentId, slot](Result<bool> result) {
        // The new slot is shown without a reload, and before the promise finishes, so the caller
        // resumes with it in place. A refusal or failure leaves the roster alone.
        if (result && *result) patchSlot(agentId, slot);
        promise->addResult(std::move(result));
        promise->finish();
      });
  return future;
}

QFuture<AgentStore::Result<bool>> AgentStore::toggleParty(const QString& agentId) {
  auto agent = std::find_if(agents().begin(), agents().end(), [&](const AgentConfig& a) { return a.id() == agentId; });
  if (agent == agents().end()) return readyFuture(refusedUnasked());
  const qsizetype seated = partyAgents().size();
  if (agent->isInParty()) {
    if (seated <= 1) return readyFuture(refusedUnasked());
    return setPartySlot(agentId, std::nullopt);
  }
  if (seated > 5) return readyFuture(refusedUnasked());
  // Takes the lowest free slot: with 1, 2 and 4 in use the agent gets 3. An agent without a slot
  // matches no k.
  for (int64_t k = 1; k <= 6; ++k) {
    const bool taken = std::any_of(agents().begin(), agents().end(), [k](const AgentConfig& a) { return a.partySlot() == k; });
    if (!taken) return setPartySlot(agentId, k);
  }
  return readyFuture(refusedUnasked());
}

QFuture<std::optional<AgentStore::Result<GlueService::RegistrySyncResult>>> AgentStore::syncRegistry() {
  using Out = std::optional<Result<GlueService::RegistrySyncResult>>;
  // None means a sync or reset is already running, which differs from a sync that ran and failed.
  // resetToRegistry uses the same flag, so the two exclude each other.
  if (isSyncingRegistry_) return readyFuture<Out>(std::nullopt);
  setSyncing(true);
  auto promise = std::make_shared<QPromise<Out>>();
  QFuture<Out> future = promise->future();
  promise->start();
  onPool<Result<GlueService::RegistrySyncResult>>([] { return GlueService::syncRegistry(std::nullopt); })
      .then(this, [this, promise](Result<GlueService::RegistrySyncResult> result) {
        if (!result) {
          setSyncing(false);
          promise->addResult(Out(std::move(result)));
          promise->finish();
          return;
        }
        // Shown at once from the sync's own answer; the reload that follows sets it again from the
        // core.
        setLastSync(roster::parseLastCheck(result->last_checked_at));
        refresh().then(this, [this, promise, result = std::move(result)] {
          // The flag stays up through the reload, so the store does not report idle while it still
          // holds the old roster.
          setSyncing(false);
          promise->addResult(Out(result));
          promise->finish();
        });
      });
  return future;
}

QFuture<AgentStore::Result<bool>> AgentStore::resetToRegistry() {
  if (isSyncingRegistry_) return readyFuture(refusedUnasked());
  setSyncing(true);
  auto promise = std::make_shared<QPromise<Result<bool>>>();
  QFuture<Result<bool>> future = promise->future();
  promise->start();
  // After a success change has already reloaded by the time this continues. It continues after a
  // refusal or failure too, so the flag comes down in those cases as well.
  change<bool>([] { return GlueService::resetAgentsToRegistry(); }).then(this, [this, promise](Result<bool> result) {
    setSyncing(false);
    promise->addResult(std::move(result));
    promise->finish();
  });
  return future;
}

}  // namespace kivo
