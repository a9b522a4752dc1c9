#pragma once
// The state of a curated catalog card and of a public registry card: the texts they show (trimmed
// title and description, the first three tags) and the install control (Add or Install, a spinner
// while the core installs off the GUI thread, "Installed" for good once it succeeded). A catalog
// card also keeps the last install error.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "Attic/Sections/Integrations/Cards/RecordMap.h"
#include "Services/Glue/Core/Registry.h"

namespace kivo {

// The items of a comma-separated text: split at commas, each trimmed, empty ones dropped, order and
// duplicates kept.
QStringList splitCsv(const std::optional<QString>& text);

// The install calls of the cards; tests replace them.
struct EntryInstallBackend {
  std::function<GlueService::CuratedInstall(const std::string& id)> installCurated;
  std::function<std::optional<GlueService::Integration>(const std::string& name)> installRegistry;
  static EntryInstallBackend glue();
};


class EntryCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // "catalog" (a curated entry, its button "Add") or "registry" (a registry entry, "Install").
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY entryChanged)
  Q_PROPERTY(QVariantMap entry READ entry WRITE setEntry NOTIFY entryChanged)
  Q_PROPERTY(bool isInstalled READ isInstalled WRITE setInstalled NOTIFY stateChanged)
  Q_PROPERTY(QString titleText READ titleText NOTIFY entryChanged)
  Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY entryChanged)
  Q_PROPERTY(QStringList tags READ tags NOTIFY entryChanged)
  Q_PROPERTY(QString iconURL READ iconURL NOTIFY entryChanged)
  Q_PROPERTY(bool recommended READ recommended NOTIFY entryChanged)
  Q_PROPERTY(QString version READ version NOTIFY entryChanged)
  Q_PROPERTY(QString author READ author NOTIFY entryChanged)
  Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY stateChanged)
  Q_PROPERTY(bool didInstall READ didInstall NOTIFY stateChanged)
  Q_PROPERTY(bool showsInstalled READ showsInstalled NOTIFY stateChanged)
  Q_PROPERTY(QString installError READ installError NOTIFY stateChanged)
  Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY entryChanged)

 public:
  explicit EntryCardState(QObject* parent = nullptr);
  static void setBackendForTesting(std::optional<EntryInstallBackend> backend);

  QString kind() const { return kind_; }
  void setKind(const QString& kind);
  QVariantMap entry() const { return entry_; }
  void setEntry(const QVariantMap& entry);
  bool isInstalled() const { return isInstalled_; }
  void setInstalled(bool installed);

  QString titleText() const;
  QString descriptionText() const;
  QStringList tags() const;
  QString iconURL() const { return text(QStringLiteral("icon_url")).value_or(QString()); }
  bool recommended() const { return entry_.value(QStringLiteral("recommended")).toBool(); }
  QString version() const { return text(QStringLiteral("version")).value_or(QString()); }
  QString author() const { return text(QStringLiteral("author")).value_or(QString()); }
  bool isInstalling() const { return isInstalling_; }
  bool didInstall() const { return didInstall_; }
  bool showsInstalled() const { return isInstalled_ || didInstall_; }
  QString installError() const { return installError_; }
  QString buttonTitle() const { return isRegistry() ? QStringLiteral("Install") : QStringLiteral("Add"); }

  Q_INVOKABLE void install();

 signals:
  void entryChanged();
  void stateChanged();
  // After every install attempt: the integration's map, or an empty map after a failure.
  void installed(const QVariantMap& integration);

 private:
  bool isRegistry() const { return kind_ == QLatin1String("registry"); }
  std::optional<QString> text(const QString& key) const;

  QString kind_ = QStringLiteral("catalog");
  QVariantMap entry_;
  bool isInstalled_ = false;
  bool isInstalling_ = false;
  bool didInstall_ = false;
  QString installError_;
};

}  // namespace kivo
