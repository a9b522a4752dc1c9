#pragma once
// The ways out of a start the core refused: the latest snapshot of the data root to restore, and,
// when the refusal is a damaged graph store, setting that graph aside for an empty one. Both are
// carried out on a data root nothing has open; the relaunch that follows puts them in effect.
#include <QString>

namespace kivo {

struct StartRecovery {
  QString snapshotPath;  // empty: no snapshot to restore
  QString snapshotName;  // its file name, as the user is shown it
  bool graphDamaged = false;
};

// What can be offered for `error` on `dataDir`.
StartRecovery startRecoveryFor(const QString& dataDir, const QString& error);
// The alert's text: the failure, the data directory, and what each offered way out does.
QString startFailureText(const QString& error, const QString& dataDir, const StartRecovery& ways);

// Each way out: empty on success, else why it failed. The current data is kept in both: as a
// pre-restore snapshot, or as the folder the damaged graph was moved to.
QString restoreLatestSnapshot(const QString& dataDir, const StartRecovery& ways);
QString setDamagedGraphAside(const QString& dataDir);

}  // namespace kivo
