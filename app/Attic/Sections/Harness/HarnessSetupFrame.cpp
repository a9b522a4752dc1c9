/*
 * Drives the setup panel of one harness: program path, install, sign-in, stored key, integration,
 * runtime connection and port. Blocking work goes through runOffThread(), which counts it in
 * pending_; a sign-in streams events instead and keeps its own count. appear() starts the first
 * round of checks, and until then a new path is taken without being validated. The sign-in state
 * comes from the last check or, failing that, from AuthCache, which outlives the panel. A finished
 * sign-in or a saved key drops the cached entry and checks again, so the program's own status has
 * the last word.
 */
#include "Attic/Sections/Harness/HarnessSetupFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "Attic/Sections/Harness/HarnessStatusReaders.h"
#include "Services/Glue/Qt/HarnessCommandStream.h"
#include "base/log.hpp"

namespace kivo::harness {

namespace GS = GlueService;

namespace {
std::string utf8(const QString& text) { return text.toStdString(); }
QString qstr(const std::string& text) { return QString::fromStdString(text); }
std::vector<std::string> utf8List(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const QString& s : list) out.push_back(utf8(s));
  return out;
}
// Dresses a refusal as a command result with exit status -1, so that install() reports it the same
// way as a run that failed.
GS::HarnessCommandResult failedRun(const QString& why) { return GS::HarnessCommandResult{"", utf8(why), -1}; }
}  // namespace

template <class T>
void HarnessSetupFrame::runOffThread(std::function<T()> work, std::function<void(T)> done, std::function<void(T)> orphan) {
  ++pending_;
  kivo::runOffThread<T>(this, std::move(work), [this, done = std::move(done)](T value) {
    // Lowered before done runs, so done sees the count without the finished work, and anything it
    // starts is counted afresh.
    --pending_;
    done(std::move(value));
  }, std::move(orphan));
}

HarnessSetupFrame::HarnessSetupFrame(QObject* parent) : QObject(parent) {
  setStatusTimer(&ownStatusTimer_);
  // headerStatus() is made from both the path state and the sign-in state, so a change of either
  // has to announce it.
  connect(this, &HarnessSetupFrame::authChanged, this, &HarnessSetupFrame::headerStatusChanged);
  connect(this, &HarnessSetupFrame::pathStateChanged, this, &HarnessSetupFrame::headerStatusChanged);
}

// Being signed out replaces "ready" alone: a problem with the path is shown first, and a sign-in
// state of "checking" leaves "ready" standing.
QString HarnessSetupFrame::headerStatus() const {
  const QString path = status();
  if (path == QLatin1String("ready") && authState() == QLatin1String("signedOut")) return QStringLiteral("signedOut");
  return path;
}

// The old timer is stopped and loses this frame's connection, while the new one gets the interval
// of two seconds and carries on if the old one was running. statusTimer_ must already point to a
// timer, also when the constructor calls this, because the old one is read first.
void HarnessSetupFrame::setStatusTimer(QTimer* timer) {
  const bool running = statusTimer_->isActive();
  statusTimer_->stop();
  disconnect(statusTimer_, &QTimer::timeout, this, &HarnessSetupFrame::refreshConnectionStatus);
  statusTimer_ = timer;
  statusTimer_->setInterval(2000);
  connect(statusTimer_, &QTimer::timeout, this, &HarnessSetupFrame::refreshConnectionStatus);
  if (running) statusTimer_->start();
}

HarnessSetupFrame::~HarnessSetupFrame() {
  // A sign-in left waiting for a browser would outlive its panel: it goes with it.
  if (loginHandle_ != 0) GS::cancelHarnessCommand(loginHandle_);
}

void HarnessSetupFrame::setHarness(const QVariantMap& harness) {
  if (harness_ == harness) return;
  harness_ = harness;
  // The saved port belonged to the definition being replaced. An equal definition returns above
  // and keeps it.
  runtimePortOverride_.reset();
  emit harnessChanged();
  emit pathStateChanged();
  emit runtimePortChanged();
}

QString HarnessSetupFrame::harnessId() const { return harness_.value(QStringLiteral("id")).toString(); }

// After the panel has appeared, a change validates the path and voids a running check. It starts a
// new check only when the path is valid and neither this frame nor the cache holds an answer; an
// answer already held stays.
void HarnessSetupFrame::setPath(const QString& path) {
  if (path_ == path) return;
  path_ = path;
  emit pathChanged();
  // The first value is only taken; validation starts when the panel appears.
  if (!appeared_) {
    emit pathStateChanged();
    return;
  }
  validatePath();
  // A check still running is of the program the path named before: its reading is not this one's.
  ++*statusChecks_;
  // A program found after the panel appeared (the section's scan, a finished install) has had no
  // status check yet: without one the checking row would stay for good.
  if (!isAuthenticated_ && !AuthCache::result(harnessId()) && isPathValid_) checkAuthenticationStatus();
}

void HarnessSetupFrame::setDetectedPaths(const QStringList& paths) {
  if (detectedPaths_ == paths) return;
  detectedPaths_ = paths;
  emit detectedPathsChanged();
  emit pathStateChanged();
}

void HarnessSetupFrame::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  // Polling needs both an active panel and a harness with a runtime connection. The timer's first
  // reading comes after a full interval, not at once.
  if (active_ && hasRuntimeConnection_) statusTimer_->start();
  else statusTimer_->stop();
  emit activeChanged();
}

QString HarnessSetupFrame::pathTone() const {
  // Reads the flag validatePath() last set, not the disk, so the tone changes together with
  // pathStateChanged.
  if (isPathValid_) return QStringLiteral("ready");
  return trimmed(path_).isEmpty() ? QStringLiteral("none") : QStringLiteral("warning");
}

QVariantList HarnessSetupFrame::chips() const {
  QVariantList out;
  // The minimum is at least one. With minimumChips_ at 2, a single detected path gives no chips,
  // since there is nothing to choose between.
  if (detectedPaths_.size() < qMax(1, minimumChips_)) return out;
  for (const QString& p : detectedPaths_)
    out.append(QVariantMap{{QStringLiteral("path"), p},
                           {QStringLiteral("label"), shortenHarnessPath(p)},
                           {QStringLiteral("selected"), p == path_}});
  return out;
}

// Falls back on the bare binary name when the path names no executable. Sign-in and the handing
// over of a key use this; the status check does not, and skips its run instead.
QString HarnessSetupFrame::resolvedCommand() const {
  const QString t = trimmed(path_);
  if (!t.isEmpty() && GS::isExecutable(utf8(t))) return t;
  return harness_.value(QStringLiteral("binaryName")).toString();
}

void HarnessSetupFrame::validatePath() {
  const bool valid = !path_.isEmpty() && GS::isExecutable(utf8(path_));
  isPathValid_ = valid;
  emit pathStateChanged();
}

// For edits made in the panel: setPath() alone does not send pathEdited, so a path handed in from
// outside is not reported back as an edit.
void HarnessSetupFrame::editPath(const QString& path) {
  setPath(path);
  emit pathEdited(path);
}

QVariantMap HarnessSetupFrame::resultBox(const GS::HarnessCommandState& state, const QString& successText) {
  // No result yet gives an empty map, which a view can tell from a failed run.
  if (!state.result) return {};
  const GS::HarnessCommandResult& r = *state.result;
  return {{QStringLiteral("success"), r.success()},
          {QStringLiteral("headline"),
           r.success() ? successText : QStringLiteral("Command failed (exit %1).").arg(r.exitStatus)},
          {QStringLiteral("output"), qstr(r.output())},
          {QStringLiteral("exitStatus"), r.exitStatus}};
}

QVariantMap HarnessSetupFrame::installResult() const { return resultBox(install_, installSuccessText_); }

void HarnessSetupFrame::install() {
  if (install_.isRunning) return;
  install_.start();
  emit installChanged();
  // Everything the worker needs is copied here, as it must not read members while the panel may
  // change them or go away.
  const std::optional<QStringList> args = pinnedInstallArguments(installPackage_, installVersion_, QDir::homePath());
  const QString tool = installTool_;
  const QString missing = installToolMissingText_;
  const QString pinned = installPackage_ + QLatin1Char('@') + installVersion_;
  runOffThread<GS::HarnessCommandResult>(
      [args, tool, missing, pinned, own = installRun_]() -> GS::HarnessCommandResult {
        // A harness with its own installer is served first, so it needs neither a package nor an
        // exact version.
        if (own) return own();
        // Without an exact version there are no arguments, and nothing is run.
        if (!args) return failedRun(QStringLiteral("Install refused: '%1' names no exact version.").arg(pinned));
        const auto found = GS::discoverBinary(utf8(tool), {}).value_or(std::vector<std::string>{});
        if (found.empty()) return failedRun(missing);
        return GS::runHarnessCommand(found.front(), utf8List(*args));
      },
      [this](GS::HarnessCommandResult result) {
        // Read before the result is moved away.
        const bool ok = result.success();
        install_.finish(std::move(result));
        emit installChanged();
        // Asked for after a success only: a failed install has brought no new program to look for.
        if (ok) emit refreshRequested();
      });
}

QVariant HarnessSetupFrame::isAuthenticatedValue() const {
  return isAuthenticated_ ? QVariant(*isAuthenticated_) : QVariant();
}

// The frame's own answer comes before the cached one. checkAuthenticationStatus() clears the
// first, so during a new check the cached answer keeps showing, and "checking" appears only when
// there is neither.
QString HarnessSetupFrame::authState() const {
  std::optional<bool> flag = isAuthenticated_;
  if (!flag) {
    if (const auto cached = AuthCache::result(harnessId())) flag = cached->isAuthenticated;
  }
  if (!flag) return QStringLiteral("checking");
  return *flag ? QStringLiteral("authenticated") : QStringLiteral("signedOut");
}

QString HarnessSetupFrame::authErrorMessage() const {
  // A message still held is hidden while the harness counts as signed in.
  if (!authErrorMessage_ || authState() == QLatin1String("authenticated")) return {};
  return *authErrorMessage_;
}

AuthResult HarnessSetupFrame::defaultAuthStatus(const GS::HarnessCommandResult& result) {
  if (!result.success()) return AuthResult{false, std::nullopt};
  // Only the first line becomes the info: "Signed in as kim\nPlan: basic" gives "Signed in as
  // kim". An empty first line gives none, even if text follows.
  const QString first = qstr(result.output()).section(QLatin1Char('\n'), 0, 0).trimmed();
  return AuthResult{true, first.isEmpty() ? std::nullopt : std::optional<QString>(first)};
}

QString HarnessSetupFrame::loginFailureText(const GS::HarnessCommandResult& result) const {
  QString output = qstr(result.output());
  // Keeps the end of a long output, the part written last before the program failed.
  if (output.size() > kShownLoginOutput) output = output.right(kShownLoginOutput);
  return output.isEmpty() ? loginFailedText_ : loginFailedText_ + QLatin1Char('\n') + output;
}

std::optional<QString> HarnessSetupFrame::effectiveAuthInfo() const {
  if (authCheckInfo_) return authCheckInfo_;
  if (const auto cached = AuthCache::result(harnessId())) return cached->info;
  return std::nullopt;
}

void HarnessSetupFrame::applyAuth(const StatusReading& reading) {
  const AuthResult& result = reading.result;
  isAuthenticated_ = result.isAuthenticated;
  authCheckInfo_ = result.info;
  // A failed check that brings no text of its own leaves the message alone. That is how the reason
  // set by finishLogin() survives the check that follows it.
  if (result.isAuthenticated) authErrorMessage_.reset();
  else if (reading.error) authErrorMessage_ = *reading.error;
  AuthCache::store(harnessId(), result);
  emit authChanged();
}

// Starts one status check and makes those before it void. The answer arrives later through
// applyAuth(), or goes straight into the cache when the panel is gone by then.
void HarnessSetupFrame::checkAuthenticationStatus() {
  isAuthenticated_.reset();
  authCheckInfo_.reset();
  emit authChanged();
  const QString id = harnessId();
  // Each check takes a number, and its answer counts only while that number is the latest. If
  // check 4 is running and the path changes, the counter moves to 5 and the answer of 4 is
  // dropped. The closures hold the counter itself, so the comparison still works after the frame
  // is gone.
  const int check = ++*statusChecks_;
  const auto latest = [checks = statusChecks_, check] { return *checks == check; };
  // A check that ends after its panel is gone still leaves its outcome in the cache.
  auto orphan = [id, latest](StatusReading r) {
    if (latest()) AuthCache::store(id, r.result);
  };
  auto done = [this, latest](StatusReading r) {
    if (latest()) applyAuth(r);
  };
  // A credential check replaces the status command and needs no program, so it comes before the
  // path is looked at.
  if (credentialCheck_) {
    runOffThread<StatusReading>([check = credentialCheck_]() { return StatusReading{check(), std::nullopt}; }, done, orphan);
    return;
  }
  const QString t = trimmed(path_);
  // With nothing to run the state stays at the cached answer or at "checking"; setPath() starts a
  // check once a valid path arrives. Earlier checks are void already, as the counter has moved.
  if (statusArguments_.isEmpty() || t.isEmpty() || !GS::isExecutable(utf8(t))) return;
  const std::vector<std::string> args = utf8List(statusArguments_);
  const std::optional<std::string> keyOf = statusUsesApiKey_ ? std::optional<std::string>(utf8(id)) : std::nullopt;
  runOffThread<StatusReading>(
      [reader = authReader_, errors = errorReader_, keyCheck = keyCheck_, program = utf8(t), args, keyOf]() {
        const GS::HarnessCommandResult run =
            keyOf ? GS::runHarnessCommandWithKey(program, args, {keyOf, false}) : GS::runHarnessCommand(program, args);
        StatusReading reading{reader(run), std::nullopt};
        if (errors) reading.error = errors(run);
        // The key is checked only when the status command reports a sign-in. If that check fails,
        // its text replaces the whole reading: a run read as signed in then ends as signed out,
        // with the key's failure as the error.
        if (keyCheck && reading.result.isAuthenticated) {
          if (std::optional<QString> failed = keyCheck()) reading = StatusReading{AuthResult{false, std::nullopt}, std::optional<QString>(*failed)};
        }
        return reading;
      },
      done, orphan);
}

void HarnessSetupFrame::login() { startLogin(loginArguments_); }

void HarnessSetupFrame::loginWithDevice() { startLogin(deviceLoginArguments_); }

void HarnessSetupFrame::startLogin(const QStringList& arguments) {
  // One sign-in at a time, and none for a harness without arguments for this kind of sign-in.
  if (login_.isRunning || arguments.isEmpty()) return;
  login_.start();
  authErrorMessage_.reset();
  loginOutput_.clear();
  emit authChanged();
  emit loginOutputChanged();
  // The stream does not pass through runOffThread(), so it is counted by hand; finishLogin() takes
  // it off again.
  ++pending_;
  // Events can still arrive after the panel is destroyed. The pointer is null by then and they are
  // dropped.
  QPointer<HarnessSetupFrame> self(this);
  GS::HarnessCommandOptions options;
  if (statusUsesApiKey_) options.harnessId = utf8(harnessId());
  const uint64_t handle = GS::startHarnessCommand(
      utf8(resolvedCommand()), utf8List(arguments), options, [self](const GS::HarnessCommandEvent& event) {
        if (!self) return;
        if (!event.exited) {
          self->appendLoginOutput(qstr(event.text));
          return;
        }
        self->finishLogin(event.result, event.cancelled);
      });
  // Events of a refused start are still queued; the handle only lets Cancel reach a running one.
  loginHandle_ = handle;
}

// The raw text is kept and filtered as a whole on each read, so a control sequence that arrived in
// two pieces is joined before the filter sees it.
QString HarnessSetupFrame::loginOutput() const { return withoutTerminalControls(loginOutput_); }

void HarnessSetupFrame::appendLoginOutput(const QString& text) {
  loginOutput_ += text;
  if (loginOutput_.size() > kShownLoginOutput) {
    // The box keeps the last part, from a line's start where one is near; what it lets go is kept
    // in the log instead.
    qsizetype cut = loginOutput_.size() - kShownLoginOutput;
    // Say the text is 300 characters too long. A line end at 350 moves the cut to 351, so the box
    // starts with a whole line. One at 1400 is 1100 further on, past the 1024 allowed, and the cut
    // stays at 300 rather than lose that much more.
    const qsizetype line = loginOutput_.indexOf(QLatin1Char('\n'), cut);
    if (line >= 0 && line - cut < 1024) cut = line + 1;
    base::log::info("harness_setup", "sign-in output of {} beyond the box: {}", utf8(harnessId()), utf8(loginOutput_.left(cut)));
    loginOutput_.remove(0, cut);
  }
  // However fast the program writes, the box is redrawn at most ten times a second: a piece after
  // a quiet spell shows at once, the ones close behind it together once the tenth has passed.
  if (loginOutputQueued_) return;
  // Before the first showing there is no time to measure, so 100 stands for a quiet spell and the
  // first piece shows at once.
  const qint64 since = loginOutputShown_.isValid() ? loginOutputShown_.elapsed() : 100;
  if (since >= 100) {
    loginOutputShown_.start();
    emit loginOutputChanged();
    return;
  }
  loginOutputQueued_ = true;
  // A piece 30 ms after the last showing waits 70 ms. Pieces that arrive during the wait are added
  // to the text but start no timer of their own; the one signal covers them.
  QTimer::singleShot(static_cast<int>(100 - since), this, [this] {
    loginOutputQueued_ = false;
    loginOutputShown_.start();
    emit loginOutputChanged();
  });
}

// The end of every sign-in, whether it succeeded, failed or was cancelled. The exit status only
// supplies the message; whether the harness is signed in is left to the check at the end.
void HarnessSetupFrame::finishLogin(GS::HarnessCommandResult result, bool cancelled) {
  --pending_;
  loginHandle_ = 0;
  // Cancelling is looked at first, or a run that was stopped could be reported as a failure along
  // with its output.
  if (cancelled) authErrorMessage_ = QStringLiteral("Sign-in cancelled.");
  else if (!result.success()) authErrorMessage_ = loginFailureText(result);
  login_.finish(std::move(result));
  // Without this, authState() would show the answer from before the sign-in while the new check
  // runs.
  AuthCache::remove(harnessId());
  emit authChanged();
  checkAuthenticationStatus();
}

// Only asks for the stop. The running state and the handle are cleared when the exit event reaches
// finishLogin().
void HarnessSetupFrame::cancelLogin() {
  if (loginHandle_ != 0) GS::cancelHarnessCommand(loginHandle_);
}

void HarnessSetupFrame::sendLoginInput(const QString& text) {
  const QString line = trimmed(text);
  if (loginHandle_ == 0 || line.isEmpty()) return;
  // The line end is added here because the text was trimmed, and a program reading by lines waits
  // for it.
  GS::writeHarnessCommandInput(loginHandle_, utf8(line) + "\n");
}

// Dropping the cached answer first makes the state read "checking" until the new one is in, unlike
// a plain check, which leaves the old answer showing.
void HarnessSetupFrame::refreshAuthentication() {
  AuthCache::remove(harnessId());
  checkAuthenticationStatus();
  refreshApiKey();
}

void HarnessSetupFrame::refreshApiKey() {
  // An empty label marks a harness without a key of its own, so nothing is asked or stored for it.
  if (apiKeyLabel_.isEmpty()) return;
  runOffThread<bool>([id = utf8(harnessId())]() { return GS::hasHarnessApiKey(id); },
                     [this](bool has) {
                       if (has == hasApiKey_) return;
                       hasApiKey_ = has;
                       emit apiKeyChanged();
                     });
}

// Stores the key, then hands it to the harness's program if that has a sign-in command for keys,
// and finally checks the sign-in again. A blank text counts as a removal and runs no program.
void HarnessSetupFrame::saveApiKey(const QString& key) {
  if (apiKeySaving_ || apiKeyLabel_.isEmpty()) return;
  apiKeySaving_ = true;
  apiKeyMessage_.clear();
  emit apiKeyChanged();
  struct Saved {
    bool stored = false;
    bool has = false;
    QString message;
  };
  const bool blank = trimmed(key).isEmpty();
  runOffThread<Saved>(
      [id = utf8(harnessId()), key = utf8(key), blank, program = utf8(resolvedCommand()), handOver = utf8List(apiKeyLoginArguments_)]() {
        Saved out;
        const auto stored = GS::setHarnessApiKey(id, key);
        if (!stored) {
          out.message = QStringLiteral("The key could not be kept: ") + qstr(stored.error().text());
          // A refused store may leave an earlier key in place, so the core is asked what it holds
          // now.
          out.has = GS::hasHarnessApiKey(id);
          return out;
        }
        out.stored = true;
        out.has = !blank;
        if (blank) {
          out.message = QStringLiteral("Key removed.");
        } else if (!handOver.empty()) {
          const GS::HarnessCommandResult run = GS::runHarnessCommandWithKey(program, handOver, {id, true});
          // The key is stored by this point and stays so if the program refuses it; the message
          // then carries the program's output in place of "Key saved."
          out.message = run.success() ? QStringLiteral("Key saved.") : qstr(run.output());
        } else {
          out.message = QStringLiteral("Key saved.");
        }
        return out;
      },
      [this](Saved saved) {
        apiKeySaving_ = false;
        hasApiKey_ = saved.has;
        apiKeyMessage_ = saved.message;
        emit apiKeyChanged();
        // The cached answer was given under the key as it was before.
        AuthCache::remove(harnessId());
        checkAuthenticationStatus();
      });
}

void HarnessSetupFrame::refreshIntegration() {
  const QString id = harnessId();
  if (id.isEmpty()) return;
  // The core answers from disk: asked on a worker, like every other core call of the frame.
  runOffThread<bool>([id = utf8(id)]() { return GS::isHarnessConfigured(id); },
                     [this](bool configured) {
                       // An answer that arrives during a toggle may date from before it, and would
                       // also upset the flip at the toggle's end, so it is dropped.
                       if (configured == isIntegrationConfigured_ || isConfiguringIntegration_) return;
                       isIntegrationConfigured_ = configured;
                       emit integrationChanged();
                     });
}

void HarnessSetupFrame::toggleIntegration() {
  if (isConfiguringIntegration_) return;
  isConfiguringIntegration_ = true;
  emit integrationChanged();
  // The direction is fixed now, from the state the user saw when asking.
  const bool remove = isIntegrationConfigured_;
  runOffThread<bool>(
      [remove, id = utf8(harnessId())]() {
        return (remove ? GS::unconfigureHarness(id) : GS::configureHarness(id)).value_or(false);
      },
      [this](bool ok) {
        isConfiguringIntegration_ = false;
        // Turned over only on success; an error and a plain refusal both leave the state as it
        // was. The flip is right because refreshIntegration() does not touch the flag while a
        // toggle runs.
        if (ok) isIntegrationConfigured_ = !isIntegrationConfigured_;
        emit integrationChanged();
      });
}

QString HarnessSetupFrame::connectionState() const {
  return connectionStatus_ ? qstr(connectionStatus_->state) : QStringLiteral("idle");
}

// Folds the core's states into the four a view has to draw: "reconnecting" shows as "connecting",
// and a state not named here shows as "idle".
QString HarnessSetupFrame::connectionView() const {
  const QString s = connectionState();
  if (s == QLatin1String("connecting") || s == QLatin1String("reconnecting")) return QStringLiteral("connecting");
  if (s == QLatin1String("connected") || s == QLatin1String("error")) return s;
  return QStringLiteral("idle");
}

// The message in the core's status comes first, then the failure of the last connect or
// disconnect, then a fixed text. A blank status message counts as none, so it cannot hide the
// second.
QString HarnessSetupFrame::connectionErrorText() const {
  QString text;
  if (connectionStatus_ && connectionStatus_->errorMessage && !trimmed(qstr(*connectionStatus_->errorMessage)).isEmpty())
    text = qstr(*connectionStatus_->errorMessage);
  else if (connectionActionError_)
    text = *connectionActionError_;
  text = trimmed(text);
  return text.isEmpty() ? QStringLiteral("Connection failed") : text;
}

void HarnessSetupFrame::refreshConnectionStatus() {
  if (!hasRuntimeConnection_) return;
  runOffThread<std::optional<GS::HarnessRuntimeStatus>>(
      [id = utf8(harnessId())]() { return GS::getHarnessStatus(id); },
      [this](std::optional<GS::HarnessRuntimeStatus> status) {
        connectionStatus_ = std::move(status);
        // Once the core reports a connection, the failure of an earlier attempt no longer applies.
        if (connectionStatus_ && connectionStatus_->state == "connected") connectionActionError_.reset();
        emit connectionChanged();
      });
}

namespace {
// The failure text of a connect or disconnect, read on the thread that made the call.
std::optional<QString> connectionFailure(const GS::Result<bool>& done, const char* fallback) {
  // Success is a true value. An error with text gives that text; an error without any, and a plain
  // false, both give the fallback.
  if (done && *done) return std::nullopt;
  if (!done && done.error().error && !done.error().error->empty()) return qstr(*done.error().error);
  return QString::fromLatin1(fallback);
}
}  // namespace

void HarnessSetupFrame::connectHarness() { connectionAction(true); }
void HarnessSetupFrame::disconnectHarness() { connectionAction(false); }

void HarnessSetupFrame::connectionAction(bool connect) {
  // Connect and disconnect share this flag, so neither can start while the other is under way.
  if (isConnectionActionRunning_) return;
  isConnectionActionRunning_ = true;
  connectionActionError_.reset();
  emit connectionChanged();
  runOffThread<std::optional<QString>>(
      [connect, id = utf8(harnessId())]() {
        return connect ? connectionFailure(GS::connectHarness(id), "Failed to connect harness")
                       : connectionFailure(GS::disconnectHarness(id), "Failed to disconnect harness");
      },
      [this](std::optional<QString> error) {
        isConnectionActionRunning_ = false;
        // Empty after a success, which leaves no error behind.
        connectionActionError_ = std::move(error);
        emit connectionChanged();
        // Read at once rather than at the next tick, which does not come at all while the timer is
        // stopped.
        refreshConnectionStatus();
      });
}

void HarnessSetupFrame::appear() {
  // Set first: from here on setPath() validates and checks by itself.
  appeared_ = true;
  validatePath();
  refreshIntegration();
  // The cached state shows at once; the status is read again all the same, since the program may
  // have been signed in (or out) elsewhere since.
  if (const auto cached = AuthCache::result(harnessId())) {
    isAuthenticated_ = cached->isAuthenticated;
    authCheckInfo_ = cached->info;
    authErrorMessage_.reset();
    emit authChanged();
  }
  // This clears the flag just taken from the cache, but authState() then falls back on that same
  // entry, so the panel does not flicker to "checking".
  checkAuthenticationStatus();
  refreshApiKey();
  refreshConnectionStatus();
}

int HarnessSetupFrame::runtimePort() const {
  // The harness map still carries the old port until a new definition is set, so a port saved here
  // goes before it.
  if (runtimePortOverride_) return *runtimePortOverride_;
  const QVariant port = harness().value(QStringLiteral("transportConfig")).toMap().value(QStringLiteral("port"));
  const int value = port.isValid() && !port.isNull() ? port.toInt() : 0;
  // 0 stands for no usable port: a missing value, text that is no number and 70000 all end here.
  return value >= 1 && value <= 65535 ? value : 0;
}

// done is called before this returns when the text is refused, and later, after the worker,
// otherwise. " 8080 " is accepted because it is trimmed; "80a" and "0" are refused and never reach
// the core.
void HarnessSetupFrame::savePort(const QString& text, std::function<void(std::expected<int, QString>)> done) {
  bool ok = false;
  const int port = trimmed(text).toInt(&ok);
  if (!ok || port < 1 || port > 65535) {
    done(std::unexpected(QStringLiteral("The port must be a number from 1 to 65535.")));
    return;
  }
  runOffThread<std::optional<QString>>(
      [id = harnessId().toStdString(), port]() -> std::optional<QString> {
        const auto stored = GlueService::setHarnessPort(id, port);
        if (stored) return std::nullopt;
        return QString::fromStdString(stored.error().text());
      },
      [port, done = std::move(done)](std::optional<QString> error) {
        if (error) {
          done(std::unexpected(QStringLiteral("The port could not be saved: ") + *error));
        } else {
          done(port);
        }
      });
}

void HarnessSetupFrame::setRuntimePort(const QString& text) {
  runtimePortMessage_.clear();
  savePort(text, [this](std::expected<int, QString> saved) {
    if (saved) {
      // Kept so that runtimePort() gives the new port at once, without waiting for the definitions
      // to be read again.
      runtimePortOverride_ = *saved;
      // A connected program moves at once: the core stops what it launched and starts it there.
      const bool moves = connectionStatus_ && connectionStatus_->state == "connected";
      runtimePortMessage_ = moves ? QStringLiteral("Port saved: the connection moves to port %1.").arg(*saved)
                                  : QStringLiteral("Port saved: the next Connect uses port %1.").arg(*saved);
      if (moves) refreshConnectionStatus();
    } else {
      runtimePortMessage_ = saved.error();
    }
    emit runtimePortChanged();
  });
}

}  // namespace kivo::harness
