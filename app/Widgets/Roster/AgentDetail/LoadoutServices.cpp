/*
 * Passes the loadout views' requests to the agent store, or to GlueService on two thread pools,
 * and reduces the results to plain entries and Booleans: a failed call becomes false, an empty
 * list or none, without its error. The section controller below holds the agent and the backend
 * and decides when a subclass fetches: not before QML has set all properties, and again when the
 * backend changes. The text helpers at the end cut, sort and fill in what the lists show.
 */
#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

#include <QCollator>
#include <QCoreApplication>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "Environment/AppSingleton.h"
#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/Loadouts.h"
#include "Services/Glue/Core/Roster.h"
#include "Stores/AgentStore.h"

namespace kivo {

namespace {

std::string stdText(const QString& text) { return text.toStdString(); }
QString qstr(const std::string& text) { return QString::fromStdString(text); }
// An absent text stays absent instead of becoming an empty one.
std::optional<QString> qstr(const std::optional<std::string>& text) {
  return text ? std::optional<QString>(qstr(*text)) : std::nullopt;
}

template <class T>
QFuture<bool> futureSucceeded(QFuture<GlueService::Result<T>> future) {
  // A Boolean result has to be both present and true, so a call that went through but answered
  // false counts as failed. For other types a present result is enough.
  return future.then([](GlueService::Result<T> r) {
    if constexpr (std::is_same_v<T, bool>) return r.has_value() && *r;
    return r.has_value();
  });
}

template <class Record>
QList<CatalogEntry> entries(const GlueService::Result<std::vector<Record>>& records) {
  QList<CatalogEntry> out;
  // A failed call looks the same to the caller as an empty catalogue.
  if (!records) return out;
  for (const Record& r : *records) out.push_back({qstr(r.id), qstr(r.name), qstr(r.description)});
  return out;
}

LoadoutEntry entry(const GlueService::AgentLoadout& l) { return {qstr(l.id), qstr(l.name), l.is_active}; }

}  // namespace

namespace {
StoreLoadoutBackend* sharedBackend = nullptr;
// Saves handed over on the way out (a flush at quit) reach the core before the process ends.
void finishSharedCalls() {
  if (sharedBackend) sharedBackend->waitForDone();
}
}  // namespace

LoadoutBackend& LoadoutBackend::shared() {
  // The static initializer runs once, so there is one backend and one registered exit routine
  // however often shared() is called. Qt runs that routine when the application object is
  // destroyed.
  static LoadoutBackend* const backend = [] {
    sharedBackend = adoptAppSingleton(new StoreLoadoutBackend(AgentStore::shared()));
    qAddPostRoutine(finishSharedCalls);
    return sharedBackend;
  }();
  return *backend;
}

StoreLoadoutBackend::StoreLoadoutBackend(AgentStore& store, QObject* parent) : LoadoutBackend(parent), store_(store) {
  saves_.setMaxThreadCount(1);
  // With two threads, calls in this pool may overlap and end in either order, and they are not
  // ordered against the field saves either.
  calls_.setMaxThreadCount(2);
  connect(&store_, &AgentStore::hasLoadedChanged, this, [this] {
    // The signal tells of a change, not of its direction; only one that leaves the store loaded
    // counts as a published roster.
    if (store_.hasLoaded()) emit rosterPublished();
  });
}

StoreLoadoutBackend::~StoreLoadoutBackend() { waitForDone(); }

// Covers the work in the two pools only. The store's own operations, and the roster reload that
// follows a link call, are not waited for.
void StoreLoadoutBackend::waitForDone() {
  saves_.waitForDone();
  calls_.waitForDone();
}

std::optional<AgentConfig> StoreLoadoutBackend::agent(const QString& id) const { return store_.agent(id); }

QFuture<void> StoreLoadoutBackend::refresh() { return store_.refresh(); }

QFuture<bool> StoreLoadoutBackend::saveField(const QString& loadoutId, const QString& field, const QVariant& value) {
  // Checked before anything is queued: a field and value the store cannot convert resolve to false
  // at once. The task then takes copies, because the caller's references may be gone when its turn
  // comes.
  const std::optional<GlueService::LoadoutValue> checked = AgentStore::loadoutFieldValue(field, value);
  if (!checked) return QtFuture::makeReadyFuture(false);
  return runOnPool<bool>(saves_, [loadoutId = stdText(loadoutId), field = stdText(field), v = *checked] {
    return GlueService::updateLoadoutField(loadoutId, field, v).value_or(false);
  });
}

QFuture<QList<LoadoutEntry>> StoreLoadoutBackend::loadouts(const QString& agentId) {
  return store_.getLoadouts(agentId).then([](GlueService::Result<std::vector<GlueService::AgentLoadout>> r) {
    QList<LoadoutEntry> out;
    if (r)
      for (const auto& l : *r) out.push_back(entry(l));
    return out;
  });
}

QFuture<bool> StoreLoadoutBackend::activateLoadout(const QString& loadoutId) {
  return futureSucceeded(store_.setActiveLoadout(loadoutId));
}

QFuture<std::optional<LoadoutEntry>> StoreLoadoutBackend::createLoadout(const QString& agentId, const QString& name) {
  return store_.createLoadout(agentId, name).then([](GlueService::Result<GlueService::AgentLoadout> r) {
    return r ? std::optional<LoadoutEntry>(entry(*r)) : std::nullopt;
  });
}

QFuture<bool> StoreLoadoutBackend::duplicateLoadout(const QString& loadoutId, const QString& newName) {
  return futureSucceeded(store_.duplicateLoadout(loadoutId, newName));
}

QFuture<bool> StoreLoadoutBackend::deleteLoadout(const QString& loadoutId) {
  return futureSucceeded(store_.deleteLoadout(loadoutId));
}

QFuture<QList<CatalogEntry>> StoreLoadoutBackend::skillCatalogue() {
  return runOnPool<QList<CatalogEntry>>(calls_, [] { return entries(GlueService::getAllSkills()); });
}

QFuture<bool> StoreLoadoutBackend::equipSkill(const QString& loadoutId, const QString& skillId) {
  return futureSucceeded(store_.equipSkill(loadoutId, skillId));
}

QFuture<bool> StoreLoadoutBackend::unequipSkill(const QString& loadoutId, const QString& skillId) {
  return futureSucceeded(store_.unequipSkill(loadoutId, skillId));
}

QFuture<bool> StoreLoadoutBackend::setSkillEager(const QString& loadoutId, const QString& skillId, bool eager) {
  return futureSucceeded(store_.setSkillEager(loadoutId, skillId, eager));
}

QFuture<QList<CatalogEntry>> StoreLoadoutBackend::connectedIntegrations() {
  return runOnPool<QList<CatalogEntry>>(calls_, [] { return entries(GlueService::getConnectedIntegrations()); });
}

QFuture<QStringList> StoreLoadoutBackend::refusedParameters(const QString& agentId) {
  return runOnPool<QStringList>(calls_, [id = stdText(agentId)] {
    QStringList out;
    // Two layers can be empty: the call may fail, or succeed without an answer. Both leave the
    // list empty, so the names are read only after both tests.
    if (auto refused = GlueService::getRefusedParameters(id); refused && *refused)
      for (const std::string& name : **refused) out << qstr(name);
    return out;
  });
}

// A link call on a worker; on success the roster is reloaded before the future resolves.
QFuture<bool> StoreLoadoutBackend::linkThenRefresh(std::function<bool()> call) {
  // Shared because the outer continuation passes it on to the inner one. If both are discarded
  // before finishing, the destructor of QPromise cancels the future, so that it does not stay
  // open.
  auto promise = std::make_shared<QPromise<bool>>();
  QFuture<bool> future = promise->future();
  promise->start();
  // Continuing on this object brings the answer back from the worker to the backend's thread,
  // where the store's refresh is started.
  runOnPool<bool>(calls_, std::move(call)).then(this, [this, promise](bool ok) {
    if (!ok) {
      promise->addResult(false);
      promise->finish();
      return;
    }
    // The result true is held back until the reload has ended, so a caller that continues on it
    // reads the new roster. It reports the link call; the reload itself gives no result.
    store_.refresh().then(this, [promise] {
      promise->addResult(true);
      promise->finish();
    });
  });
  return future;
}

QFuture<bool> StoreLoadoutBackend::equipIntegration(const QString& loadoutId, const QString& integrationId) {
  // The result of this call tests false on success, the reverse of the store calls above, hence
  // the negation.
  return linkThenRefresh([l = stdText(loadoutId), i = stdText(integrationId)] { return !GlueService::equipIntegration(l, i); });
}

QFuture<bool> StoreLoadoutBackend::unequipIntegration(const QString& loadoutId, const QString& integrationId) {
  return linkThenRefresh([l = stdText(loadoutId), i = stdText(integrationId)] { return !GlueService::unequipIntegration(l, i); });
}

QFuture<std::optional<bool>> StoreLoadoutBackend::workspaceTools(const QString& loadoutId) {
  return runOnPool<std::optional<bool>>(calls_, [l = stdText(loadoutId)]() -> std::optional<bool> {
    auto on = GlueService::getLoadoutWorkspaceTools(l);
    // None keeps a failed question apart from a loadout whose tools are off.
    return on ? std::optional<bool>(*on) : std::nullopt;
  });
}

QFuture<bool> StoreLoadoutBackend::setWorkspaceTools(const QString& loadoutId, bool on) {
  return runOnPool<bool>(calls_, [l = stdText(loadoutId), on] { return GlueService::setLoadoutWorkspaceTools(l, on).value_or(false); });
}

// ---- Controllers ----

LoadoutSectionController::LoadoutSectionController(LoadoutBackend* backend, QObject* parent)
    : QObject(parent), backend_(backend ? backend : &LoadoutBackend::shared()) {}

void LoadoutSectionController::setAgent(const AgentConfig& agent) {
  // The old record is copied before it is overwritten, and agent_ is new by the time the hook
  // runs, so a subclass can compare the two ids. hasAgent_ marks the first call, which a default
  // record could not show.
  std::optional<AgentConfig> previous;
  if (hasAgent_) previous = agent_;
  hasAgent_ = true;
  agent_ = agent;
  agentReplaced(previous);
  emit agentChanged();
}

void LoadoutSectionController::setBackend(LoadoutBackend* backend) {
  // Null is resolved before the comparison, so giving null while the shared backend is in use
  // changes nothing.
  if (!backend) backend = &LoadoutBackend::shared();
  if (backend == backend_) return;
  // The hook gets the old backend to disconnect from, while backend_ is already the new one to
  // connect to. The fetch comes after it and thus asks the new backend; before completion or
  // without an agent it is left to a later call.
  LoadoutBackend* previous = std::exchange(backend_, backend);
  backendReplaced(previous);
  if (complete_ && hasAgent_) fetch();
  emit backendChanged();
}

void LoadoutSectionController::componentComplete() {
  complete_ = true;
  // Makes up for the fetch held back while QML was setting the properties. A controller made in
  // C++ starts out complete and does not depend on this call.
  if (hasAgent_) fetch();
}

// ---- Names ----

namespace loadout_text {

QString cutName(const QString& name, int limit) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
  int count = 0;
  while (graphemes.toNextBoundary() != -1) {
    // The count is in graphemes but the position in UTF-16 units: with limit 3, "Zoë!" is cut at
    // position 3, or at 4 when the ë is an e with a combining mark. A shorter name, or a limit
    // below 1, never meets the count and the whole name comes back.
    if (++count == limit) return name.left(graphemes.position());
  }
  return name;
}

void sortByName(QList<CatalogEntry>& entries) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The positions are sorted and the entries moved once: g++ 12 at -O1 takes the optional
  // description of an entry moved through the sort's rotations for uninitialized.
  std::vector<qsizetype> order(static_cast<size_t>(entries.size()));
  std::iota(order.begin(), order.end(), qsizetype{0});
  // Reading through a const reference keeps the list from checking for a detach at every
  // comparison.
  const QList<CatalogEntry>& given = entries;
  std::stable_sort(order.begin(), order.end(),
                   [&](qsizetype a, qsizetype b) { return collator.compare(given[a].name, given[b].name) < 0; });
  QList<CatalogEntry> sorted;
  sorted.reserve(entries.size());
  // Entries are moved only after the sort, since the comparison still reads their names. For
  // "beta", "Alpha", "alpha" the order is 1, 2, 0, which gives "Alpha", "alpha", "beta".
  for (qsizetype i : order) sorted.append(std::move(entries[i]));
  entries = std::move(sorted);
}

QString descriptionOrPlaceholder(const std::optional<QString>& description) {
  // An absent, empty or all-blank description ends as the same empty text, so one test covers the
  // three.
  const QString trimmed = description ? description->trimmed() : QString();
  return trimmed.isEmpty() ? QStringLiteral("No description") : trimmed;
}

}  // namespace loadout_text

}  // namespace kivo
