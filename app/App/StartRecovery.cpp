#include "App/StartRecovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Services/Glue/Core/GlueService.h"
#include "glue.h"

namespace kivo {

namespace {

// The calling thread's last error from the core, or `fallback`.
QString lastError(const char* fallback) { return QString::fromStdString(GlueService::getLastError().value_or(fallback)); }

QStringList texts(const QJsonValue& value) {
  QStringList out;
  for (const auto& v : value.toArray()) out << v.toString();
  return out;
}

}  // namespace

StartRecovery startRecoveryFor(const QString& dataDir, const QString& error) {
  StartRecovery ways;
  const QByteArray dir = dataDir.toUtf8();
  const QByteArray why = error.toUtf8();
  char* found = glue_start_recovery(dir.constData(), why.constData());
  if (!found) return ways;
  const QJsonObject info = QJsonDocument::fromJson(QByteArray(found)).object();
  glue_free_string(found);
  const QJsonObject damaged = info.value(QStringLiteral("damaged")).toObject();
  ways.graphDamaged = damaged.contains(QStringLiteral("graph"));
  ways.databaseDamaged = damaged.contains(QStringLiteral("kivo.db"));
  ways.replaces = texts(info.value(QStringLiteral("replaces")));
  ways.replacesText = info.value(QStringLiteral("replaces_text")).toString();
  const QJsonObject snapshot = info.value(QStringLiteral("snapshot")).toObject();
  ways.snapshotPath = snapshot.value(QStringLiteral("path")).toString();
  ways.snapshotName = snapshot.value(QStringLiteral("filename")).toString();
  ways.snapshotMadeAt = snapshot.value(QStringLiteral("made_at")).toString();
  ways.snapshotIsNewest = info.value(QStringLiteral("newest")).toBool(true);
  ways.passedOver = texts(info.value(QStringLiteral("passed_over")));
  return ways;
}

QString restoreButtonText(const StartRecovery& ways) {
  return ways.snapshotIsNewest ? QStringLiteral("Restore the latest snapshot") : QStringLiteral("Restore the last good snapshot");
}

QString startFailureText(const QString& error, const QString& dataDir, const StartRecovery& ways) {
  QString text = "Failed to initialize: " + error + "\n\nData directory: " + dataDir;
  if (!ways.snapshotPath.isEmpty()) {
    const QString when = ways.snapshotMadeAt.isEmpty() ? QString() : " (made " + ways.snapshotMadeAt + ")";
    text += "\n\nRestoring the snapshot " + ways.snapshotName + when + " replaces " + ways.replacesText + " with the snapshot's.";
    QStringList kept;
    static constexpr const char* kItems[][2] = {{"graph", "the graph"}, {"kivo.db", "kivo.db"}, {"config.json", "config.json"}};
    for (const auto& item : kItems)
      if (!ways.replaces.contains(QLatin1String(item[0]))) kept << QLatin1String(item[1]);
    if (!kept.isEmpty())
      text += " " + kept.join(QStringLiteral(" and ")) + (kept.size() > 1 ? " are" : " is") + " kept as " +
              (kept.size() > 1 ? "they are" : "it is") + ", with everything written since.";
    text += QStringLiteral(" What it replaces is kept first as a pre-restore snapshot.");
    if (!ways.passedOver.isEmpty()) {
      QStringList names;
      for (const auto& skipped : ways.passedOver) names << skipped.section(QStringLiteral(": "), 0, 0);
      text += "\n\nNewer snapshots cannot be restored and are passed over: " + names.join(QStringLiteral(", ")) + ".";
    }
  }
  if (ways.graphDamaged)
    text += QStringLiteral(
        "\n\nSetting the damaged graph aside moves it to a graph-damaged folder in the data directory, where it is "
        "kept, and starts with an empty graph.");
  if (ways.databaseDamaged)
    text += QStringLiteral(
        "\n\nSetting the damaged kivo.db aside moves it to a kivo.db-damaged file in the data directory, where it is "
        "kept, and starts with an empty database.");
  return text;
}

QString restoreLatestSnapshot(const QString& dataDir, const StartRecovery& ways) {
  if (ways.snapshotPath.isEmpty()) return QStringLiteral("There is no snapshot to restore.");
  const QByteArray dir = dataDir.toUtf8();
  const QByteArray path = ways.snapshotPath.toUtf8();
  const QByteArray parts = QJsonDocument(QJsonArray::fromStringList(ways.replaces)).toJson(QJsonDocument::Compact);
  if (glue_stage_restore_before_start(dir.constData(), path.constData(), ways.replaces.isEmpty() ? nullptr : parts.constData()) !=
      HV_SUCCESS)
    return lastError("Failed to restore snapshot");
  return {};
}

QString setDamagedGraphAside(const QString& dataDir) {
  const QByteArray dir = dataDir.toUtf8();
  char* aside = glue_set_graph_aside(dir.constData());
  if (!aside) return lastError("Failed to set the graph aside");
  glue_free_string(aside);
  return {};
}

QString setDamagedDatabaseAside(const QString& dataDir) {
  const QByteArray dir = dataDir.toUtf8();
  char* aside = glue_set_database_aside(dir.constData());
  if (!aside) return lastError("Failed to set kivo.db aside");
  glue_free_string(aside);
  return {};
}

}  // namespace kivo
