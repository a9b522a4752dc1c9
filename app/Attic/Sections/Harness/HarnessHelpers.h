#pragma once
// What every harness setup panel shares: the status of its path field, the display form of a path,
// the process-wide memory of the last sign-in check per harness, and the pinned, per-user install
// command of a harness program.
#include <QColor>
#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "Environment/PoolTask.h"

namespace kivo::harness {

enum class HarnessStatus { Ready, Missing, Invalid };

// missing: the path is empty (as typed); ready: it was validated; invalid otherwise.
HarnessStatus statusFor(const QString& path, bool isPathValid);
// "ready", "missing", "invalid" (what the views key their look on).
QString statusName(HarnessStatus status);
QString statusLabel(HarnessStatus status);  // "Ready", "Missing", "Invalid"
QString statusIcon(HarnessStatus status);   // the symbol's name

// The path with the home folder's path shown as "~" when it begins with it (a plain text prefix).
QString shortenHarnessPath(const QString& path);
// The text without white space and line breaks at its ends.
QString trimmed(const QString& text);

// The last sign-in (or token, or pairing) check of each harness, for the whole run. GUI thread only.
struct AuthResult {
  bool isAuthenticated = false;
  std::optional<QString> info;
  bool operator==(const AuthResult&) const = default;
};
class AuthCache {
 public:
  static std::optional<AuthResult> result(const QString& harnessId);
  static void store(const QString& harnessId, AuthResult result);
  static void remove(const QString& harnessId);
  static void clear();  // tests
};

// An exact release: digits.digits.digits with an optional pre-release suffix. "latest", ranges and
// an empty version are refused, so an install never follows a moving tag.
bool isPinnedVersion(const QString& version);
// The npm arguments that install `package`@`version` for this user only: into ~/.local (its
// programs in ~/.local/bin), never into a system folder, also when run as root. None when the
// package name is empty or the version is not pinned.
std::optional<QStringList> pinnedInstallArguments(const QString& package, const QString& version,
                                                  const QString& home);

// The QML face of the helpers above.
class HarnessHelpers : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // The fixed warning colour of the setup panels (a path that is no program, a failed command).
  Q_PROPERTY(QColor orange READ orange CONSTANT)
 public:
  QColor orange() const { return QColor(0xff, 0x9f, 0x0a); }
  explicit HarnessHelpers(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QString statusLabelOf(const QString& name) const;
  Q_INVOKABLE QString statusIconOf(const QString& name) const;
};

}  // namespace kivo::harness
