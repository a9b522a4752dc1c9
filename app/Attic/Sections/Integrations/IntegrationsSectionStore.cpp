/*
 * Holds the state behind the Integrations tabs and turns rows from GlueService into the maps the
 * cards show. A load starts on the GUI thread, copies what it needs into a task for
 * runOffThreadFor, and its second callback writes the result back into the members and emits
 * signals. Installed, catalog and registry data are joined only when a card list is read, so a
 * change in one source also signals the lists that derive from it. Loads of the installed list and
 * of registry pages carry numbers, so a late reply can be told from the current one. appear()
 * starts the first loads and the port poll; before it, query and sort changes are only stored.
 */
#include "Attic/Sections/Integrations/IntegrationsSectionStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <expected>

#include "Attic/Sections/Integrations/Cards/IntegrationLaunch.h"
#include "Attic/Sections/Integrations/Cards/RecordMap.h"
#include "Environment/PoolTask.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Core/RegistrySync.h"

namespace kivo::attic::integrations {

namespace GS = kivo::GlueService;

namespace {

const QStringList kTabs = {QStringLiteral("Installed"), QStringLiteral("Recommended"), QStringLiteral("Catalog"),
                           QStringLiteral("Search"), QStringLiteral("Custom")};

void logLine(const char* what, const std::string& error) {
  GS::printLine("[IntegrationsAtticSection] " + std::string(what) + error);
}

// Runs a start or stop; its failure text is the error the core recorded for this very call ("unknown
// error" when it recorded none), none when it succeeded.
template <class Call>
std::optional<std::string> failureOf(Call call) {
  // Without this, a call that fails without recording a text would be reported with the text of an
  // earlier failure.
  GS::clearLastError();
  const GS::Result<bool> result = call();
  // Two outcomes count as failure: the call gave no result, or it gave false.
  if (result && *result) return std::nullopt;
  return GS::getLastError().value_or("unknown error");
}

}  // namespace

// One registry page's reply, with the request it answers.
struct IntegrationsSectionStore::RegistryReply {
  // token is the serial of the first-page request this page belongs to, while serial is the
  // request's own number. For a first page the two are equal.
  uint64_t token = 0;
  uint64_t serial = 0;
  bool reset = true;
  // The page size that was asked for; the reply is compared with it to tell a full page from the
  // last one.
  uint32_t limit = 0;
  std::vector<RegistryEntry> entries;
};

IntegrationsSectionStore::IntegrationsSectionStore(QObject* parent)
    : QObject(parent), timers_(&SectionClock::system()) {}

// ownedTimers_ is declared before timers_ in the class and so is initialized first; timers_ reads
// it here, and swapping the declarations would make it read an unset pointer.
IntegrationsSectionStore::IntegrationsSectionStore(std::unique_ptr<SectionClock> timers, QObject* parent)
    : QObject(parent), ownedTimers_(std::move(timers)), timers_(ownedTimers_.get()) {}

// Both callbacks capture this, and the system clock is not owned by the store, so a pending
// callback has to be cancelled before the members go away.
IntegrationsSectionStore::~IntegrationsSectionStore() {
  if (poll_) timers_->cancel(*poll_);
  if (searchWork_) timers_->cancel(*searchWork_);
}

QStringList IntegrationsSectionStore::tabs() const { return kTabs; }

void IntegrationsSectionStore::setSelectedTab(const QString& tab) {
  if (!kTabs.contains(tab) || tab == selectedTab_) return;
  selectedTab_ = tab;
  emit changed();
}

QVariantList IntegrationsSectionStore::installedCards() const {
  QVariantList out;
  const CatalogByName catalog = catalogByName(catalogEntries_);
  for (const Integration& i : integrations_) {
    // Null when the catalog has no entry for this integration, also while the catalog is still
    // loading; the card then keeps the two empty texts set below.
    const RecommendedMcp* entry = catalogEntryFor(i, catalog);
    QVariantMap card{{"integration", recordMap(i)}, {"mcpSetupURL", QString()}, {"mcpAuthType", QString()}};
    if (entry) {
      if (entry->setup_url) card["mcpSetupURL"] = QString::fromStdString(*entry->setup_url);
      card["mcpAuthType"] = QString::fromUtf8(GS::rawValue(entry->auth_type));
    }
    out.push_back(card);
  }
  return out;
}

QVariantList IntegrationsSectionStore::catalogCards() const {
  // Built once per call and reused for each row, so the installed list is not walked again for
  // every entry.
  const auto keys = installedKeys(integrations_);
  QVariantList out;
  for (const RecommendedMcp& e : catalogEntries_)
    out.push_back(QVariantMap{{"entry", recordMap(e)}, {"isInstalled", isCatalogEntryInstalled(e, keys)}});
  return out;
}

QVariantList IntegrationsSectionStore::recommendedCards() const {
  const auto keys = installedKeys(integrations_);
  QVariantList out;
  for (const RecommendedMcp& e : catalogEntries_)
    if (e.recommended && !isCatalogEntryInstalled(e, keys))
      out.push_back(QVariantMap{{"entry", recordMap(e)}, {"isInstalled", false}});
  return out;
}

QVariantList IntegrationsSectionStore::registryCards() const {
  const auto keys = installedKeys(integrations_);
  QVariantList out;
  // deprecated is false for every row until registryState_ has been loaded, since without it there
  // is no list to look in.
  for (const RegistryEntry& e : registryEntries_)
    out.push_back(QVariantMap{{"entry", recordMap(e)},
                              {"isInstalled", isRegistryEntryInstalled(e, keys)},
                              {"deprecated", registryState_ && std::ranges::find(registryState_->deprecated, e.name) != registryState_->deprecated.end()}});
  return out;
}

// The full qualification is needed: inside the class the bare name finds this member, which takes
// no argument, and not the free function.
QString IntegrationsSectionStore::registryListStatus() const { return ::kivo::attic::integrations::registryListStatus(registryState_); }

QStringList IntegrationsSectionStore::removedFromRegistry() const {
  QStringList out;
  if (!registryState_) return out;
  // The registry's deleted list is matched by slug, but the display name is what is returned.
  for (const Integration& i : integrations_)
    if (std::ranges::find(registryState_->deleted, i.slug) != registryState_->deleted.end()) out.push_back(QString::fromStdString(i.name));
  return out;
}

QString IntegrationsSectionStore::selectedSort() const { return QString::fromUtf8(GS::rawValue(selectedSort_)); }

QVariantList IntegrationsSectionStore::sorts() const {
  QVariantList out;
  for (GS::RegistrySort s : GS::allRegistrySorts())
    out.push_back(QVariantMap{{"raw", QString::fromUtf8(GS::rawValue(s))}, {"title", QString::fromUtf8(GS::title(s))}});
  return out;
}

void IntegrationsSectionStore::setSearchQuery(const QString& query) {
  if (query == searchQuery_) return;
  searchQuery_ = query;
  emit changed();
  // Before appear() the text is only stored; the first page that appear() requests already uses
  // it.
  if (appeared_) scheduleRegistrySearch();
}

void IntegrationsSectionStore::setSelectedSort(const QString& raw) {
  // An unknown raw value gives no sort and leaves the current one in place.
  const auto sort = GS::registrySortFromRaw(raw.toStdString());
  if (!sort || *sort == selectedSort_) return;
  selectedSort_ = *sort;
  emit changed();
  if (appeared_) reloadRegistry(true);
}

// ---- Appearance and loads ----

void IntegrationsSectionStore::appear() {
  // Used up by the first installed reply that is accepted. Later reloads keep the order on screen
  // until the section appears again.
  sortInstalled_ = true;
  loadIntegrations();
  loadRegistryMetadata();
  loadCatalogEntries();
  reloadRegistry(true);
  pollMcpPort();
  appeared_ = true;
  // The guard keeps a second appearance from starting a second poll; the loads above do run again
  // each time.
  if (!poll_) poll_ = timers_->every(kPortPollMs, [this] { pollMcpPort(); });
}

void IntegrationsSectionStore::pollMcpPort() {
  const int port = GS::getMcpPort();
  // The poll comes round every two seconds, so an unchanged port must not signal the bindings.
  if (port == mcpPort_) return;
  mcpPort_ = port;
  emit changed();
}

void IntegrationsSectionStore::loadIntegrations() {
  // Numbers this reload. If reloads 3 and 4 are both in flight, installedToken_ is 4 and the reply
  // of 3 is dropped whenever it arrives.
  const uint64_t token = ++installedToken_;
  // Under an open question the cards stay on screen; the reload's list waits for the answer.
  if (!holdsInstalledList()) {
    isLoadingInstalled_ = true;
    emit changed();
  }
  runOffThreadFor(
      this,
      [] {
        // A failed read is treated as an empty list.
        auto all = GS::getAllIntegrations().value_or(std::vector<Integration>{});
        std::vector<bool> connected;
        // connected[n] describes all[n], so the flags must be collected in list order before the
        // list is moved on.
        for (const Integration& i : all) connected.push_back(GS::isMcpServerConnected(i.id));
        return connectedFirst(std::move(all), connected);
      },
      [this, token](std::vector<Integration> list) {
        if (token != installedToken_) return;  // a newer reload answers for the list
        // Cleared only after the token check, so a superseded reply cannot use up the sort that
        // belongs to the newer one.
        if (sortInstalled_) sortInstalled_ = false;
        else list = inShownOrder(std::move(list), integrations_);
        if (holdsInstalledList()) {
          // A further reload under the same question overwrites this, so the latest accepted list
          // is the one shown in the end.
          heldIntegrations_ = std::move(list);
          return;
        }
        applyIntegrations(std::move(list));
      });
}

// Takes over a new installed list, directly from a reload or from the held one. The catalog and
// registry lists are signalled too because their isInstalled flags are computed from
// integrations_.
void IntegrationsSectionStore::applyIntegrations(std::vector<Integration> list) {
  integrations_ = std::move(list);
  isLoadingInstalled_ = false;
  emit changed();
  emit installedChanged();
  emit catalogChanged();
  emit registryChanged();
}

void IntegrationsSectionStore::setPromptOpen(const QString& integrationId, bool open) {
  if (open) {
    openPrompts_.insert(integrationId);
    return;
  }
  // With two questions open, closing the first leaves one id in the set and the hold stays;
  // closing the second releases it. Ids form a set, so opening the same one twice still needs only
  // one close.
  openPrompts_.remove(integrationId);
  if (!holdsInstalledList() && heldIntegrations_) {
    auto held = std::move(*heldIntegrations_);
    // A moved-from optional still counts as filled, so without the reset hasHeldInstalledList()
    // would stay true and the next close would apply an emptied list.
    heldIntegrations_.reset();
    applyIntegrations(std::move(held));
  }
}

void IntegrationsSectionStore::loadCatalogEntries() {
  isLoadingCatalog_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [] {
        auto catalog = GS::getCatalogMcps().value_or(std::vector<RecommendedMcp>{});
        sortCatalog(catalog);
        return catalog;
      },
      [this](std::vector<RecommendedMcp> catalog) {
        catalogEntries_ = std::move(catalog);
        isLoadingCatalog_ = false;
        emit changed();
        emit catalogChanged();
        // Installed cards take their setup URL and auth type from the catalog, so they have to be
        // read again.
        emit installedChanged();
      });
}

void IntegrationsSectionStore::loadRegistryMetadata() {
  struct Metadata {
    QStringList categories;
    uint32_t count = 0;
    std::optional<GS::RegistryListState> state;
  };
  runOffThreadFor(
      this,
      [] {
        Metadata m;
        for (const std::string& c : GS::getMcpRegistryCategories().value_or(std::vector<std::string>{}))
          m.categories.push_back(QString::fromStdString(c));
        m.count = GS::getMcpRegistryCount();
        // On failure the state stays empty: no entry is marked deprecated and
        // removedFromRegistry() returns nothing.
        if (auto st = GS::getMcpRegistryState()) m.state = std::move(*st);
        return m;
      },
      [this](Metadata metadata) {
        registryCategories_ = std::move(metadata.categories);
        totalRegistryCount_ = metadata.count;
        registryState_ = std::move(metadata.state);
        emit changed();
        emit registryChanged();
        // removedFromRegistry is computed from registryState_ but notifies through
        // installedChanged.
        emit installedChanged();
      });
}

// ---- Registry search ----

void IntegrationsSectionStore::scheduleRegistrySearch() {
  // Each keystroke restarts the wait. Typing at 0 ms and again at 100 ms gives one search at about
  // 350 ms.
  if (searchWork_) timers_->cancel(*searchWork_);
  searchWork_ = timers_->after(kSearchDebounceMs, [this] {
    // The timer has fired, so its token is dropped before the next schedule or the destructor
    // would try to cancel it.
    searchWork_.reset();
    reloadRegistry(true);
  });
}

// Requests the first page (reset) or the page after the rows already held. A reset leaves the old
// rows in place until its reply replaces them.
void IntegrationsSectionStore::reloadRegistry(bool reset) {
  const QString trimmedQuery = searchQuery_.trimmed();
  // A query of spaces only counts as no query, the same as an empty one.
  const std::optional<std::string> query =
      trimmedQuery.isEmpty() ? std::nullopt : std::optional(trimmedQuery.toStdString());
  const std::optional<std::string> category = normalizedFilter(selectedCategory_);
  RegistryReply request;
  request.reset = reset;
  request.limit = kPageSize;
  request.serial = ++requestSerial_;
  uint32_t offset = 0;
  if (reset) {
    // From here on, replies to earlier first pages and their next pages no longer match and add no
    // rows.
    registryToken_ = request.serial;
    isLoadingRegistry_ = true;
    hasMoreRegistryResults_ = false;
    registryOffset_ = 0;
  } else {
    offset = registryOffset_;
    isLoadingMore_ = true;
    pendingMoreRequest_ = request.serial;
  }
  // Read after the branch above: a first page carries its own serial, a next page that of the
  // first page it continues. If serial 5 was the first page, the next one has serial 6 and token
  // 5.
  request.token = registryToken_;
  emit changed();
  runOffThreadFor(
      this,
      [request, query, category, sort = selectedSort_, offset]() mutable {
        request.entries = GS::searchMcpRegistry(query, category, sort, request.limit, offset)
                              .value_or(std::vector<RegistryEntry>{});
        return request;
      },
      [this](RegistryReply reply) { applyRegistryReply(reply); });
}

void IntegrationsSectionStore::applyRegistryReply(const RegistryReply& reply) {
  // Whatever becomes of it, the answer to the pending next page ends that request.
  if (!reply.reset && reply.serial == pendingMoreRequest_) {
    isLoadingMore_ = false;
    pendingMoreRequest_ = 0;
  }
  if (reply.token == registryToken_) {
    const auto count = static_cast<uint32_t>(reply.entries.size());
    if (reply.reset) {
      registryEntries_ = reply.entries;
      registryOffset_ = count;
      isLoadingRegistry_ = false;
    } else {
      registryEntries_.insert(registryEntries_.end(), reply.entries.begin(), reply.entries.end());
      registryOffset_ += count;
    }
    // A full page of 24 means there may be more; 10 rows end the list. With exactly 48 matches a
    // third request returns 0 rows and ends it. A failed search also counts as 0 rows.
    hasMoreRegistryResults_ = count == reply.limit;
    emit registryChanged();
  }
  // Emitted for dropped replies too, since isLoadingMore_ may have just changed.
  emit changed();
}

void IntegrationsSectionStore::loadMoreRegistry() {
  if (isLoadingRegistry_ || isLoadingMore_ || !hasMoreRegistryResults_) return;
  reloadRegistry(false);
}

void IntegrationsSectionStore::refreshRegistry() {
  if (isRefreshingRegistry_) return;
  isRefreshingRegistry_ = true;
  emit changed();
  // Shared by the two finish callbacks, going 2, 1, 0. The reloads wait for the later one,
  // whichever that is, and run whatever result the tasks report.
  auto remaining = std::make_shared<int>(2);
  auto finished = [this, remaining](bool) {
    if (--*remaining > 0) return;
    isRefreshingRegistry_ = false;
    emit changed();
    loadRegistryMetadata();
    loadCatalogEntries();
    reloadRegistry(true);
  };
  runOffThreadFor(this, [] { return !GS::refreshMcpRegistry().has_value(); }, finished);
  runOffThreadFor(this, [] { return GS::syncRegistry(std::nullopt).has_value(); }, finished);
}

void IntegrationsSectionStore::chooseAllCategories() {
  selectedCategory_.reset();
  emit changed();
  reloadRegistry(true);
}

void IntegrationsSectionStore::chooseCategory(const QString& category) {
  // An empty optional never equals a category, so with "All" chosen the press always selects.
  if (selectedCategory_ == category) selectedCategory_.reset();
  else selectedCategory_ = category;
  emit changed();
  reloadRegistry(true);
}

void IntegrationsSectionStore::clearSearch() {
  // Does nothing when the query is already empty; the reload below still runs.
  setSearchQuery(QString());
  reloadRegistry(true);
}

void IntegrationsSectionStore::installFinished(const QVariant& integration) {
  if (integration.isValid() && !integration.isNull()) loadIntegrations();
}

QUrl IntegrationsSectionStore::cardUrl(const QString& name) const {
  // A slash would let the name reach other folders, so only a plain file name inside Cards is
  // accepted.
  if (name.isEmpty() || name.contains(u'/')) return {};
  const QString file = QStringLiteral("/qt/qml/Kivo/Attic/Sections/Integrations/Cards/") + name + QStringLiteral(".qml");
  // The same resource has two spellings: QFile wants ":/qt/qml/...", while QML loads
  // "qrc:/qt/qml/...".
  return QFile::exists(u':' + file) ? QUrl(QStringLiteral("qrc:") + file) : QUrl();
}

// ---- Custom form ----

#define KIVO_CUSTOM_SETTER(Name, field)                    \
  void IntegrationsSectionStore::Name(const QString& v) { \
    if (custom_.field == v) return;                       \
    custom_.field = v;                                    \
    emit changed();                                       \
  }
// Each setter leaves early on an equal value, so a text field bound both ways does not signal in
// circles.
KIVO_CUSTOM_SETTER(setCustomName, name)
KIVO_CUSTOM_SETTER(setCustomTransport, transport)
KIVO_CUSTOM_SETTER(setCustomCommand, command)
KIVO_CUSTOM_SETTER(setCustomArgs, args)
KIVO_CUSTOM_SETTER(setCustomEnv, env)
KIVO_CUSTOM_SETTER(setCustomHTTPURL, httpURL)
#undef KIVO_CUSTOM_SETTER

void IntegrationsSectionStore::saveCustomIntegration() {
  if (customIsSaving_ || !canSaveCustom()) return;
  customIsSaving_ = true;
  customErrorMessage_.reset();
  customNotice_.clear();
  emit changed();
  // A copy taken at the press: edits made while the save runs do not change what is added.
  const AddIntegrationConfig config = customConfig(custom_);
  runOffThreadFor(
      this,
      [config]() -> std::expected<Integration, std::optional<std::string>> {
        auto added = GS::addIntegration(config);
        if (added) {
          // What the user typed in full is what runs: its first Connect asks nothing more.
          kivo::integrations::rememberConfirmedLaunch(*added);
          return *added;
        }
        // The core's own reason; an encoding or decoding failure has none of the core's.
        if (added.error().kind == GS::FailureKind::Call) return std::unexpected(added.error().error);
        return std::unexpected(std::nullopt);
      },
      [this](std::expected<Integration, std::optional<std::string>> added) {
        customIsSaving_ = false;
        if (added) {
          // The reset also clears customNotice_, so the notice has to be set after it.
          resetCustomForm();
          customNotice_ = QStringLiteral("Added %1. Connect it in Installed.").arg(QString::fromStdString(added->name));
          loadIntegrations();
        } else {
          // On failure the form keeps what was typed, so it can be corrected and saved again. The
          // fixed text stands in when the core gave no reason.
          customErrorMessage_ = QString::fromStdString(added.error().value_or("Failed to add integration"));
        }
        emit changed();
      });
}

void IntegrationsSectionStore::resetCustomForm() {
  custom_ = CustomForm{};
  customErrorMessage_.reset();
  customNotice_.clear();
  emit changed();
}

// ---- The application's MCP server ----

void IntegrationsSectionStore::stopMcpServer() {
  // Stop and restart share this flag, so neither can start while the other is in progress.
  if (isMcpConnecting_) return;
  isMcpConnecting_ = true;
  emit changed();
  runOffThreadFor(
      this, [] { return failureOf([] { return GS::stopMcpServer(); }); },
      [this](std::optional<std::string> failure) {
        isMcpConnecting_ = false;
        // Read at once so the display need not wait for the next poll.
        mcpPort_ = GS::getMcpPort();
        if (failure) logLine("MCP stop failed: ", *failure);
        emit changed();
      });
}

void IntegrationsSectionStore::restartMcpServer() {
  if (isMcpConnecting_) return;
  isMcpConnecting_ = true;
  emit changed();
  // The step posted from the task may run after the store is gone; the guarded pointer is then
  // null.
  QPointer<IntegrationsSectionStore> self(this);
  runOffThreadFor(
      this,
      [self] {
        std::optional<std::string> stopFailure;
        // Skipped when no server runs. A failed stop is only logged, and the start below is still
        // attempted.
        if (GS::getMcpPort() != 0) stopFailure = failureOf([] { return GS::stopMcpServer(); });
        // Shows the port as it is after the stop, before the pause and the start are over. Posting
        // to the application object and not to the store means the stop failure is logged even if
        // the store has been destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, stopFailure] {
              if (stopFailure) logLine("MCP restart stop failed: ", *stopFailure);
              if (!self) return;
              self->mcpPort_ = GS::getMcpPort();
              emit self->changed();
            },
            Qt::QueuedConnection);
        // Blocks only the thread running this task; the GUI thread goes on handling events.
        QThread::msleep(kRestartPauseMs);
        // Only the start's failure is returned, since the stop's has its own log line above.
        return failureOf([] { return GS::startMcpServer(GS::defaultMcpPort()); });
      },
      [this](std::optional<std::string> failure) {
        isMcpConnecting_ = false;
        mcpPort_ = GS::getMcpPort();
        if (failure) logLine("MCP restart start failed: ", *failure);
        emit changed();
      });
}

}  // namespace kivo::attic::integrations
