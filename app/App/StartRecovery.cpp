#include "App/StartRecovery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "Services/Glue/Core/GlueService.h"
#include "glue.h"

namespace kivo {

namespace {

// The calling thread's last error from the core, or `fallback`.
QString lastError(const char* fallback) { return QString::fromStdString(GlueService::getLastError().value_or(fallback)); }

}  // namespace

StartRecovery startRecoveryFor(const QString& dataDir, const QString& error) {
  StartRecovery ways;
  // The graph store refuses a damaged file whole, and says so in these words.
  ways.graphDamaged = error.contains(QLatin1String("Graph store ")) && error.contains(QLatin1String(" is damaged"));
  const QByteArray dir = dataDir.toUtf8();
  if (char* latest = glue_latest_snapshot(dir.constData())) {
    const QJsonObject info = QJsonDocument::fromJson(QByteArray(latest)).object();
    glue_free_string(latest);
    ways.snapshotPath = info.value(QStringLiteral("path")).toString();
    ways.snapshotName = info.value(QStringLiteral("filename")).toString();
  }
  return ways;
}

QString startFailureText(const QString& error, const QString& dataDir, const StartRecovery& ways) {
  QString text = "Failed to initialize: " + error + "\n\nData directory: " + dataDir;
  if (!ways.snapshotPath.isEmpty())
    text += "\n\nRestoring the latest snapshot, " + ways.snapshotName +
            ", keeps the current data first as a pre-restore snapshot.";
  if (ways.graphDamaged)
    text += QStringLiteral(
        "\n\nSetting the damaged graph aside moves it to a graph-damaged folder in the data directory, where it is "
        "kept, and starts with an empty graph.");
  return text;
}

QString restoreLatestSnapshot(const QString& dataDir, const StartRecovery& ways) {
  if (ways.snapshotPath.isEmpty()) return QStringLiteral("There is no snapshot to restore.");
  const QByteArray dir = dataDir.toUtf8();
  const QByteArray path = ways.snapshotPath.toUtf8();
  if (glue_stage_restore_before_start(dir.constData(), path.constData()) != HV_SUCCESS)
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

}  // namespace kivo
