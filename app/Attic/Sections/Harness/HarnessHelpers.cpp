/*
 * Maps a path field's state to the names, labels and symbols the panels show, remembers sign-in
 * checks in one process-wide table, and builds npm arguments for exact releases. QML passes a
 * status by name, which is turned back into the enum so that both sides share one set of texts.
 * The install arguments depend on the version test, which refuses tags and ranges.
 */
#include "Attic/Sections/Harness/HarnessHelpers.h"

#include <QDir>
#include <QRegularExpression>

namespace kivo::harness {

HarnessStatus statusFor(const QString& path, bool isPathValid) {
  // Tested first, so an empty path is Missing even if isPathValid is true.
  if (path.isEmpty()) return HarnessStatus::Missing;
  return isPathValid ? HarnessStatus::Ready : HarnessStatus::Invalid;
}

QString statusName(HarnessStatus status) {
  switch (status) {
    case HarnessStatus::Ready: return QStringLiteral("ready");
    case HarnessStatus::Missing: return QStringLiteral("missing");
    case HarnessStatus::Invalid: break;
  }
  return QStringLiteral("invalid");
}

QString statusLabel(HarnessStatus status) {
  switch (status) {
    case HarnessStatus::Ready: return QStringLiteral("Ready");
    case HarnessStatus::Missing: return QStringLiteral("Missing");
    case HarnessStatus::Invalid: break;
  }
  return QStringLiteral("Invalid");
}

QString statusIcon(HarnessStatus status) {
  switch (status) {
    case HarnessStatus::Ready: return QStringLiteral("checkmark.circle.fill");
    case HarnessStatus::Missing: return QStringLiteral("xmark.circle.fill");
    case HarnessStatus::Invalid: break;
  }
  return QStringLiteral("exclamationmark.triangle.fill");
}

namespace {
HarnessStatus statusNamed(const QString& name) {
  if (name == QLatin1String("ready")) return HarnessStatus::Ready;
  if (name == QLatin1String("missing")) return HarnessStatus::Missing;
  // Any unknown name, an empty one included, reads as Invalid.
  return HarnessStatus::Invalid;
}
}  // namespace

QString HarnessHelpers::statusLabelOf(const QString& name) const { return statusLabel(statusNamed(name)); }
QString HarnessHelpers::statusIconOf(const QString& name) const { return statusIcon(statusNamed(name)); }

QString shortenHarnessPath(const QString& path) {
  const QString home = QDir::homePath();
  // With home /home/ann, /home/ann/bin/codex becomes ~/bin/codex.
  if (!home.isEmpty() && path.startsWith(home)) return QStringLiteral("~") + path.mid(home.size());
  return path;
}

QString trimmed(const QString& text) { return text.trimmed(); }

namespace {
QHash<QString, AuthResult>& authResults() {
  // Built on first use and shared by all of AuthCache; it has no lock, hence the single-thread
  // rule.
  static QHash<QString, AuthResult> results;
  return results;
}
}  // namespace

std::optional<AuthResult> AuthCache::result(const QString& harnessId) {
  const auto it = authResults().constFind(harnessId);
  // Nothing stored differs from a stored signed-out result: the first means no check is
  // remembered.
  if (it == authResults().constEnd()) return std::nullopt;
  return *it;
}
void AuthCache::store(const QString& harnessId, AuthResult result) {
  // A signed-out state keeps no detail of the run that found it.
  if (!result.isAuthenticated) result = AuthResult{false, std::nullopt};
  // Replaces any earlier result for the same harness.
  authResults().insert(harnessId, std::move(result));
}
void AuthCache::remove(const QString& harnessId) { authResults().remove(harnessId); }
void AuthCache::clear() { authResults().clear(); }

bool isPinnedVersion(const QString& version) {
  // Anchored at both ends: 1.19.5 and 2.0.0-rc.1 match, while 1.2, ^1.2.3 and latest do not.
  // Compiled once, on the first call.
  static const QRegularExpression exact(QStringLiteral(R"(^\d+\.\d+\.\d+(-[0-9A-Za-z][0-9A-Za-z.-]*)?$)"));
  return exact.match(version).hasMatch();
}

std::optional<QStringList> pinnedInstallArguments(const QString& package, const QString& version, const QString& home) {
  if (package.trimmed().isEmpty() || package.contains(QLatin1Char(' ')) || !isPinnedVersion(version) || home.isEmpty())
    return std::nullopt;
  return QStringList{QStringLiteral("install"), QStringLiteral("-g"), QStringLiteral("--prefix"),
                     QDir(home).filePath(QStringLiteral(".local")), package + QLatin1Char('@') + version};
}

}  // namespace kivo::harness
