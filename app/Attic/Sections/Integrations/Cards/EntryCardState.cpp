#include "Attic/Sections/Integrations/Cards/EntryCardState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "Environment/PoolTask.h"

namespace kivo {

namespace {

std::optional<EntryInstallBackend>& entryTestBackend() {
  static std::optional<EntryInstallBackend> backend;
  return backend;
}

}  // namespace

QStringList splitCsv(const std::optional<QString>& text) {
  QStringList out;
  if (!text) return out;
  for (const QString& part : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString item = part.trimmed();
    if (!item.isEmpty()) out.push_back(item);
  }
  return out;
}

EntryInstallBackend EntryInstallBackend::glue() {
  return {.installCurated = [](const std::string& id) { return GlueService::installCuratedMcp(id); },
          .installRegistry = [](const std::string& name) -> std::optional<GlueService::Integration> {
            auto row = GlueService::installMcpRegistryEntry(name);
            if (!row) return std::nullopt;
            return std::move(*row);
          }};
}

EntryCardState::EntryCardState(QObject* parent) : QObject(parent) {}

void EntryCardState::setBackendForTesting(std::optional<EntryInstallBackend> backend) { entryTestBackend() = std::move(backend); }

void EntryCardState::setKind(const QString& kind) {
  if (kind == kind_) return;
  kind_ = kind;
  emit entryChanged();
}

void EntryCardState::setEntry(const QVariantMap& entry) {
  if (entry == entry_) return;
  entry_ = entry;
  emit entryChanged();
}

void EntryCardState::setInstalled(bool installed) {
  if (installed == isInstalled_) return;
  isInstalled_ = installed;
  emit stateChanged();
}

std::optional<QString> EntryCardState::text(const QString& key) const {
  const QVariant value = entry_.value(key);
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

QString EntryCardState::titleText() const {
  const QString name = text(QStringLiteral("name")).value_or(QString());
  if (!isRegistry()) return name;
  const QString title = text(QStringLiteral("title")).value_or(QString()).trimmed();
  return title.isEmpty() ? name : title;
}

QString EntryCardState::descriptionText() const {
  const QString description = text(QStringLiteral("description")).value_or(QString()).trimmed();
  return description.isEmpty() ? QStringLiteral("No description provided.") : description;
}

QStringList EntryCardState::tags() const {
  return splitCsv(text(isRegistry() ? QStringLiteral("categories") : QStringLiteral("category"))).mid(0, 3);
}

void EntryCardState::install() {
  if (isInstalling_ || isInstalled_ || didInstall_) return;
  if (!isRegistry()) installError_.clear();
  isInstalling_ = true;
  emit stateChanged();
  const EntryInstallBackend backend = entryTestBackend() ? *entryTestBackend() : EntryInstallBackend::glue();
  const bool registry = isRegistry();
  const std::string key = (registry ? text(QStringLiteral("name")) : text(QStringLiteral("id"))).value_or(QString()).toStdString();
  auto work = [backend, registry, key]() -> GlueService::CuratedInstall {
    if (!registry) return backend.installCurated(key);
    return {backend.installRegistry(key), std::nullopt};
  };
  auto done = [this, registry](GlueService::CuratedInstall result) {
    isInstalling_ = false;
    if (result.integration) {
      didInstall_ = true;
      installError_.clear();
    } else if (!registry) {
      installError_ = result.error ? QString::fromStdString(*result.error) : QStringLiteral("Install failed");
    }
    emit stateChanged();
    emit installed(result.integration ? recordMap(*result.integration) : QVariantMap());
  };
  runOffThread<GlueService::CuratedInstall>(this, work, done);
}

}  // namespace kivo
