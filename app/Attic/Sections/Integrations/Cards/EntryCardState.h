#pragma once
// The state of a curated catalog card and of a public registry card: the texts they show (trimmed
// title and description, the first three tags) and the install control (Add or Install, a spinner
// while the core installs off the GUI thread, "Installed" for good once it succeeded). A catalog
// card also keeps the last install error. A registry card whose entry asks for values (a key, an
// argument, a part of its address) opens its install form first, and shows why an install failed.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVariantList>
#include <QMap>
#include <expected>
#include <map>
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
  // What a registry install asks for, and the install with the user's values; the error text on
  // failure.
  std::function<std::expected<GlueService::RegistryInstallForm, std::string>(const std::string& name)> registryForm;
  std::function<GlueService::CuratedInstall(const std::string& name, const std::map<std::string, std::string>& values)> installRegistryWithValues;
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
  // A registry entry the registry marks deprecated (set by the section).
  Q_PROPERTY(bool deprecated READ deprecated WRITE setDeprecated NOTIFY entryChanged)
  // The install form of a registry entry that asks for values: open after Install when the entry
  // has inputs; each input a map {key, kind, name, description, isRequired, isSecret, choices,
  // placeholder}; the remotes passed over, with the reason.
  Q_PROPERTY(bool formOpen READ formOpen NOTIFY formChanged)
  Q_PROPERTY(QVariantList formInputs READ formInputs NOTIFY formChanged)
  Q_PROPERTY(QStringList formSkipped READ formSkipped NOTIFY formChanged)
  // What the install runs ("npx -y pkg@1.0.0 ...", a word with blanks or quotes in single quotes)
  // or the address it calls; empty when the core named neither. An entry with a command to run
  // opens the form even when it asks for nothing, so the command is seen before it runs.
  Q_PROPERTY(QString formCommand READ formCommand NOTIFY formChanged)
  Q_PROPERTY(bool canSubmitForm READ canSubmitForm NOTIFY formChanged)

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
  bool deprecated() const { return deprecated_; }
  void setDeprecated(bool d);
  bool formOpen() const { return formOpen_; }
  QVariantList formInputs() const;
  QStringList formSkipped() const { return formSkipped_; }
  QString formCommand() const { return formCommand_; }
  // Every required input has a value.
  bool canSubmitForm() const;
  Q_INVOKABLE QString formValue(const QString& key) const { return formValues_.value(key); }
  Q_INVOKABLE void setFormValue(const QString& key, const QString& value);
  Q_INVOKABLE void submitForm();
  Q_INVOKABLE void cancelForm();

 signals:
  void entryChanged();
  void stateChanged();
  void formChanged();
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
  bool deprecated_ = false;
  bool formOpen_ = false;
  std::vector<GlueService::RegistryInstallInput> formInputs_;
  QStringList formSkipped_;
  QString formCommand_;
  QMap<QString, QString> formValues_;
  void finishInstall(GlueService::CuratedInstall result);
};

}  // namespace kivo
