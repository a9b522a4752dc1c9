/*
 * Holds the harness definitions read from the core and derives the tab order, the selection and
 * the selected harness's details from them. appear() loads and then scans; a scan stores the first
 * program found for a harness without a path, and loads again if anything was stored. A registry
 * sync ends in the same load and scan. Loads happen in place, while discovery and sync run on
 * workers and hand their results back to the members. selectionChanged stands for everything
 * derived from the selected tab, so it is sent whenever the list, the paths, the flags or the tab
 * may have changed.
 */
#include "Attic/Sections/Harness/HarnessSettingsController.h"

#include <QCollator>
#include <QFile>
#include <algorithm>
#include <unordered_set>

#include "Attic/Sections/Harness/HarnessHelpers.h"
#include "Attic/SettingsStorage.h"
#include "Services/Glue/Core/RegistrySync.h"

namespace kivo::harness {

namespace GS = GlueService;

namespace {
QString qt(const std::string& text) { return QString::fromStdString(text); }
// An absent path and a blank one both come out empty, so callers need a single test.
QString trimmedPath(const GS::HarnessDefinition& h) { return h.configuredBinaryPath ? trimmed(qt(*h.configuredBinaryPath)) : QString(); }
}  // namespace

bool isConfigured(const GS::HarnessDefinition& harness) {
  const QString path = trimmedPath(harness);
  return !path.isEmpty() && GS::isExecutable(path.toStdString());
}

std::vector<GS::HarnessDefinition> sortHarnesses(std::vector<GS::HarnessDefinition> list,
                                                 const std::function<bool(const std::string&)>& configured) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // With "zed" configured and "beta" and "Alpha" not, the order is zed, Alpha, beta. Names that
  // differ only in case compare equal and are settled by id, which keeps the tabs from swapping
  // between loads.
  std::stable_sort(list.begin(), list.end(), [&](const GS::HarnessDefinition& a, const GS::HarnessDefinition& b) {
    const bool ca = configured(a.id), cb = configured(b.id);
    if (ca != cb) return ca;
    const int byName = collator.compare(qt(a.name), qt(b.name));
    if (byName != 0) return byName < 0;
    return a.id < b.id;  // UTF-8 bytes order as code points do
  });
  return list;
}

QVariantMap harnessMap(const GS::HarnessDefinition& h) {
  // Absent texts become empty strings, but transportConfig is left out altogether when there is no
  // port, so a reader has to allow for the missing key.
  QVariantMap map = {
      {QStringLiteral("id"), qt(h.id)},
      {QStringLiteral("name"), qt(h.name)},
      {QStringLiteral("description"), h.description ? qt(*h.description) : QString()},
      {QStringLiteral("binaryName"), qt(h.binaryName)},
      {QStringLiteral("homepageUrl"), h.homepageUrl ? qt(*h.homepageUrl) : QString()},
      {QStringLiteral("configuredBinaryPath"), h.configuredBinaryPath ? qt(*h.configuredBinaryPath) : QString()}};
  // The transport's port, for a panel that talks to the harness's local gateway.
  if (h.transportConfig && h.transportConfig->port)
    map.insert(QStringLiteral("transportConfig"),
               QVariantMap{{QStringLiteral("port"), QVariant::fromValue<qint64>(*h.transportConfig->port)}});
  return map;
}

QString panelName(const QString& harnessId) {
  static const std::pair<const char*, const char*> own[] = {{"claude-code", "ClaudeCodeSetup"},
                                                            {"codex", "CodexSetup"},
                                                            {"openclaw", "OpenClawSetup"},
                                                            {"opencode", "OpenCodeSetup"},
                                                            {"zeroclaw", "ZeroClawSetup"}};
  for (const auto& [id, name] : own) {
    // QFile takes the ":/" form of a resource path and panelUrl() builds the "qrc:/" form of the
    // same file. The two folders must stay in step, or a panel that exists is passed over for the
    // generic one.
    if (harnessId == QLatin1String(id) &&
        QFile::exists(QStringLiteral(":/qt/qml/Kivo/Attic/Sections/Harness/%1.qml").arg(QLatin1String(name))))
      return QLatin1String(name);
  }
  return QStringLiteral("GenericHarnessSetup");
}

QString panelUrl(const QString& harnessId) {
  return QStringLiteral("qrc:/qt/qml/Kivo/Attic/Sections/Harness/%1.qml").arg(panelName(harnessId));
}

HarnessSettingsController::HarnessSettingsController(QObject* parent) : QObject(parent) {}

SettingsStorage* HarnessSettingsController::settings() const {
  // The pointer turns null when the store it names is destroyed, and the application's store takes
  // over again.
  return settings_ ? settings_.data() : SettingsStorage::shared();
}

void HarnessSettingsController::setSettings(SettingsStorage* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  emit settingsChanged();
  // The selected harness's enabled flag is read from the store, so another store can mean another
  // flag.
  emit selectionChanged();
}

QVariantList HarnessSettingsController::sortedHarnesses() const {
  // Whether a harness is configured is a look at its files: once per harness, not per comparison.
  std::unordered_set<std::string> configured;
  for (const auto& h : harnesses_)
    if (isConfigured(h)) configured.insert(h.id);
  QVariantList out;
  for (const auto& h : sortHarnesses(harnesses_, [&](const std::string& id) { return configured.contains(id); })) {
    QVariantMap m = harnessMap(h);
    m.insert(QStringLiteral("isConfigured"), configured.contains(h.id));
    out.append(m);
  }
  return out;
}

void HarnessSettingsController::setSelectedTab(const QString& id) {
  if (selectedTab_ == id) return;
  selectedTab_ = id;
  emit selectedTabChanged();
  emit selectionChanged();
}

QVariantMap HarnessSettingsController::selectedHarness() const {
  for (const auto& h : harnesses_)
    if (qt(h.id) == selectedTab_) return harnessMap(h);
  return {};
}

void HarnessSettingsController::changed() {
  emit harnessesChanged();
  emit selectionChanged();
}

// Keeps a selection that is still in the list; otherwise takes the first in tab order, or clears
// it when the list is empty.
void HarnessSettingsController::selectFirstUnlessListed() {
  for (const auto& h : harnesses_)
    if (!selectedTab_.isEmpty() && qt(h.id) == selectedTab_) return;
  const QVariantList sorted = sortedHarnesses();
  setSelectedTab(sorted.isEmpty() ? QString() : sorted.first().toMap().value(QStringLiteral("id")).toString());
}

void HarnessSettingsController::loadHarnesses() {
  // A failed read counts as an empty list, which also clears the selection.
  harnesses_ = GS::getAllHarnesses().value_or(std::vector<GS::HarnessDefinition>{});
  // Settled before the list is announced, so a view that reads again on harnessesChanged finds a
  // tab that is in it.
  selectFirstUnlessListed();
  changed();
}

void HarnessSettingsController::appear() {
  loadHarnesses();
  scanForHarnesses();
}

void HarnessSettingsController::runRegistrySync() {
  if (syncing_) return;
  syncing_ = true;
  syncMessage_ = QStringLiteral("Syncing the registry...");
  syncFailed_ = false;
  emit syncChanged();
  runOffThread<std::optional<QString>>(
      this,
      []() -> std::optional<QString> {
        auto result = GS::syncRegistry(std::nullopt);
        if (result) return std::nullopt;
        return qt(result.error().error.value_or("unknown error"));
      },
      [this](std::optional<QString> failure) {
        syncing_ = false;
        // Loaded before the message is chosen, because its count is read from harnesses_. A failed
        // sync loads as well.
        loadHarnesses();
        syncFailed_ = failure.has_value();
        if (failure)
          syncMessage_ = QStringLiteral("Registry sync failed: ") + *failure;
        else if (harnesses_.empty())
          syncMessage_ = QStringLiteral("Registry sync finished; the registry lists no harnesses.");
        else
          syncMessage_ = harnesses_.size() == 1
                             ? QStringLiteral("Registry sync finished: 1 harness available.")
                             : QStringLiteral("Registry sync finished: %1 harnesses available.").arg(harnesses_.size());
        emit syncChanged();
        scanForHarnesses();
      });
}

void HarnessSettingsController::scanForHarnesses() {
  if (harnesses_.empty()) return;
  // A count and not a flag, since appear() and a finished sync can each start a scan while another
  // is running. An empty list starts none and sends no scanFinished.
  ++pendingScans_;
  using Found = std::vector<std::vector<std::string>>;
  // The worker reads its own copy, and the results are matched against that same copy, so a reload
  // in the meantime cannot shift them.
  const auto scanned = harnesses_;
  runOffThread<Found>(
      this,
      [scanned]() {
        Found found;
        for (const auto& h : scanned) {
          // Programs installed for this user land in ~/.local/bin, also when that is not on PATH.
          const std::vector<std::string> extra{"~/.local/bin/" + h.binaryName};
          // One entry is added per harness, even without a binary name or after a failed search:
          // found[i] must belong to scanned[i].
          found.push_back(h.binaryName.empty() ? std::vector<std::string>{}
                                               : GS::discoverBinary(h.binaryName, extra).value_or(std::vector<std::string>{}));
        }
        return found;
      },
      [this, scanned](Found found) {
        QHash<QString, QStringList> results;
        for (size_t i = 0; i < scanned.size(); ++i) {
          QStringList paths;
          for (const auto& p : found[i]) paths.append(qt(p));
          results.insert(qt(scanned[i].id), paths);
        }
        // Lowered before applyScan(), which sends scanFinished, the signal on which the count is
        // read again.
        --pendingScans_;
        applyScan(scanned, results);
      });
}

void HarnessSettingsController::applyScan(const std::vector<GS::HarnessDefinition>& scanned,
                                          const QHash<QString, QStringList>& results) {
  detectedPaths_ = results;
  bool stored = false;
  for (const auto& h : scanned) {
    const QStringList paths = results.value(qt(h.id));
    // A harness that had a path when the scan began keeps it, even if that path names no program;
    // the paths found are then just offered.
    if (!trimmedPath(h).isEmpty() || paths.isEmpty()) continue;
    // A refused store and an error both count as not stored, so they cause no reload.
    if (GS::setHarnessConfiguredBinaryPath(paths.first().toStdString(), h.id).value_or(false)) stored = true;
  }
  // One reload after the loop covers however many paths were stored.
  if (stored) loadHarnesses();
  selectFirstUnlessListed();
  // Needed even when nothing was stored: the selected harness's detected paths come from the
  // results replaced above.
  emit selectionChanged();
  emit scanFinished();
}

QString HarnessSettingsController::pathFor(const QString& id) const {
  for (const auto& h : harnesses_)
    if (qt(h.id) == id) return h.configuredBinaryPath ? qt(*h.configuredBinaryPath) : QString();
  return {};
}

void HarnessSettingsController::setPath(const QString& id, const QString& text) {
  (void)GS::setHarnessConfiguredBinaryPath(text.toStdString(), id.toStdString());
  loadHarnesses();
}

bool HarnessSettingsController::isEnabled(const QString& id) const { return settings()->isHarnessEnabled(id); }

void HarnessSettingsController::setEnabled(const QString& id, bool enabled) {
  settings()->setHarnessEnabled(enabled, id);
  // The flag lives in the settings store, so this signal is what makes the view read
  // selectedEnabled again.
  emit selectionChanged();
}

}  // namespace kivo::harness
