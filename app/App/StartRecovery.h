#pragma once
// The ways out of a start the core refused: the damaged parts of the data root put back from the
// newest snapshot that can be restored (a whole kivo.db and config.json stay as they are), and each
// damaged store set aside for an empty one. All are carried out on a data root nothing has open;
// the relaunch that follows puts them in effect.
#include <QString>
#include <QStringList>

namespace kivo {

struct StartRecovery {
  QString snapshotPath;  // empty: no snapshot can be restored
  QString snapshotName;  // its file name, as the user is shown it
  QString snapshotMadeAt;  // "2026-03-01 08:05:09 UTC"
  bool snapshotIsNewest = true;
  QStringList passedOver;  // newer snapshots that cannot be restored, "<file name>: <why>"
  QStringList replaces;    // the items a restore replaces: "graph", "kivo.db", "config.json"
  QString replacesText;    // "the graph and kivo.db"
  bool graphDamaged = false;
  bool databaseDamaged = false;
};

// What can be offered for `error` on `dataDir`.
StartRecovery startRecoveryFor(const QString& dataDir, const QString& error);
// The alert's text: the failure, the data directory, and what each offered way out does.
QString startFailureText(const QString& error, const QString& dataDir, const StartRecovery& ways);
// The restore button's label.
QString restoreButtonText(const StartRecovery& ways);

// Each way out: empty on success, else why it failed. The current data is kept in each: as a
// pre-restore snapshot, or as the folder or file the damaged store was moved to.
QString restoreLatestSnapshot(const QString& dataDir, const StartRecovery& ways);
QString setDamagedGraphAside(const QString& dataDir);
QString setDamagedDatabaseAside(const QString& dataDir);

}  // namespace kivo
