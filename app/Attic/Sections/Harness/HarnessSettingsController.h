#pragma once
// The Harness settings section's state: the harness definitions from the core, the tab order, the
// selected tab, the paths the last scan found, the stored path and enabled flag of each harness, and
// which setup panel a harness gets. The view (HarnessAtticSection.qml) calls appear() each time it
// is shown. GUI thread only; the scan runs on a worker.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Attic/SettingsStorage.h"
#include "Services/Glue/Core/Harnesses.h"

namespace kivo::harness {

// The tab order: configured harnesses first, then by name (case-insensitive, the user's locale),
// then by id (code point order). `configured` tells which ids count as configured.
std::vector<GlueService::HarnessDefinition> sortHarnesses(std::vector<GlueService::HarnessDefinition> list,
                                                          const std::function<bool(const std::string&)>& configured);
// A stored path that, trimmed, names an executable file.
bool isConfigured(const GlueService::HarnessDefinition& harness);
// The definition as the views read it.
QVariantMap harnessMap(const GlueService::HarnessDefinition& harness);

// The setup panel of a harness id: the panel named for one of the harnesses with a panel of their
// own ("claude-code" ClaudeCodeSetup, "codex" CodexSetup, "openclaw" OpenClawSetup, "opencode"
// OpenCodeSetup, "zeroclaw" ZeroClawSetup; exact, case-sensitive) when that view is part of the
// application, else GenericHarnessSetup. Views live in the module folder Attic/Sections/Harness.
QString panelName(const QString& harnessId);
QString panelUrl(const QString& harnessId);

class HarnessSettingsController : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // The settings store of the enabled flags (null: the application's).
  Q_PROPERTY(kivo::SettingsStorage* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  Q_PROPERTY(QVariantList harnesses READ sortedHarnesses NOTIFY harnessesChanged)  // tab order, with isConfigured
  Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
  Q_PROPERTY(QVariantMap selectedHarness READ selectedHarness NOTIFY selectionChanged)  // {} when none
  Q_PROPERTY(QString selectedPath READ selectedPath NOTIFY selectionChanged)
  Q_PROPERTY(QStringList selectedDetectedPaths READ selectedDetectedPaths NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedPanelUrl READ selectedPanelUrl NOTIFY selectionChanged)
  Q_PROPERTY(bool selectedEnabled READ selectedEnabled NOTIFY selectionChanged)
  Q_PROPERTY(int pendingScans READ pendingScans NOTIFY scanFinished)
  // A registry synchronisation asked for from the section: whether one runs, and what the last one
  // came to (empty before the first).
  Q_PROPERTY(bool syncing READ syncing NOTIFY syncChanged)
  Q_PROPERTY(QString syncMessage READ syncMessage NOTIFY syncChanged)
  Q_PROPERTY(bool syncFailed READ syncFailed NOTIFY syncChanged)

 public:
  explicit HarnessSettingsController(QObject* parent = nullptr);

  SettingsStorage* settings() const;
  void setSettings(SettingsStorage* settings);

  QVariantList sortedHarnesses() const;
  QString selectedTab() const { return selectedTab_; }
  void setSelectedTab(const QString& id);
  QVariantMap selectedHarness() const;
  QString selectedPath() const { return pathFor(selectedTab_); }
  QStringList selectedDetectedPaths() const { return detectedPaths_.value(selectedTab_); }
  QString selectedPanelUrl() const { return selectedTab_.isEmpty() ? QString() : panelUrl(selectedTab_); }
  bool selectedEnabled() const { return isEnabled(selectedTab_); }
  int pendingScans() const { return pendingScans_; }
  bool syncing() const { return syncing_; }
  QString syncMessage() const { return syncMessage_; }
  bool syncFailed() const { return syncFailed_; }

  const std::vector<GlueService::HarnessDefinition>& definitions() const { return harnesses_; }
  QStringList detectedPaths(const QString& id) const { return detectedPaths_.value(id); }

  // Load, then scan.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void loadHarnesses();
  // Finds every harness's program (its own places, ~/.local/bin/<binary>, the search path) on a
  // worker; a harness without a stored path gets the first one found.
  Q_INVOKABLE void scanForHarnesses();
  // The stored path as stored (untrimmed; empty when none).
  Q_INVOKABLE QString pathFor(const QString& id) const;
  // Stores the text at once (blank clears it) and reloads, so a refused store shows the old path.
  Q_INVOKABLE void setPath(const QString& id, const QString& text);
  Q_INVOKABLE bool isEnabled(const QString& id) const;
  Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
  // Runs a registry synchronisation (the core falls back on the shipped catalog without a backend)
  // on a worker, then loads and scans again; a second request while one runs is ignored.
  Q_INVOKABLE void runRegistrySync();

 signals:
  void settingsChanged();
  void harnessesChanged();
  void selectedTabChanged();
  void selectionChanged();
  void scanFinished();
  void syncChanged();

 private:
  void selectFirstUnlessListed();
  void applyScan(const std::vector<GlueService::HarnessDefinition>& scanned,
                 const QHash<QString, QStringList>& results);
  void changed();

  QPointer<SettingsStorage> settings_;
  std::vector<GlueService::HarnessDefinition> harnesses_;
  QString selectedTab_;
  QHash<QString, QStringList> detectedPaths_;
  int pendingScans_ = 0;
  bool syncing_ = false;
  bool syncFailed_ = false;
  QString syncMessage_;
};

}  // namespace kivo::harness
