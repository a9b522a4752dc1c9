/*
 * Runs one integration's card: decodes its record, tracks the live connection, keeps the API key
 * fields and follows sign-ins. pressConnection() leads through connectAction() either to an OAuth
 * page that is then polled, or to loadEnvVars() and connectUsingTransport(), which asks the user
 * to confirm an unknown launch before runLaunch() connects. Backend and keychain calls run on
 * workers through offThread(); the work gets copies, and the done callback writes the members.
 * isConnecting_ blocks a second press meanwhile. A mutex-guarded set of ids shows cards which
 * connects were started elsewhere.
 */
#include "Attic/Sections/Integrations/Cards/IntegrationCardState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <mutex>
#include <set>

#include "Components/LinkOpener.h"
#include "Environment/PoolTask.h"
#include "Notifications/Notifications.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Services/Keychain/IntegrationSecret.h"

namespace kivo {

namespace {

using integrations::Launch;
using integrations::StoredSecrets;

std::optional<IntegrationCardBackend>& testBackend() {
  static std::optional<IntegrationCardBackend> backend;
  return backend;
}

// Returns a copy, which each job keeps, so replacing the test backend leaves a running job as it
// began.
IntegrationCardBackend backend() { return testBackend() ? *testBackend() : IntegrationCardBackend::glue(); }

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

const QStringList& httpSchemes() {
  static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https")};
  return schemes;
}

// The web schemes and Others::Refuse go with each link, since the addresses come from sign-in
// flows and setup hints rather than from the app.
void openWebLink(const QUrl& url) {
  (void)LinkOpener::shared()->open(url, httpSchemes(), LinkOpener::Others::Refuse);
}

}  // namespace

// Removes at most one known prefix, and only at the start: "MCP client connect failed: timeout"
// becomes "timeout". Stored and fresh errors both pass through here, which lets
// refreshConnectionStatus() compare a record's error with the one set aside.
std::string failureLine(const std::string& error) {
  for (std::string_view prefix : {std::string_view("MCP client connect HTTP failed: "), std::string_view("MCP client connect failed: ")})
    if (error.starts_with(prefix)) return error.substr(prefix.size());
  return error;
}

namespace connects {
namespace {
// Function-local statics, so the mutex and the set are created on first use, whichever thread gets
// there first.
std::mutex& underWayMutex() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& underWaySet() {
  static std::set<std::string> ids;
  return ids;
}
}  // namespace

void began(const std::string& integrationId) {
  {
    // The lock ends before post(): an observer run by it could call underWay() and would then wait
    // on a mutex its own thread holds.
    std::lock_guard lk(underWayMutex());
    // A set, not a count: two began() calls for one id are undone by a single ended().
    underWaySet().insert(integrationId);
  }
  NotificationCenter::defaultCenter()->post(notification::integrationConnectChanged,
                                            QVariantMap{{"integrationId", QString::fromStdString(integrationId)}, {"underWay", true}});
}

void ended(const std::string& integrationId, const std::optional<std::string>& error, bool connected) {
  {
    std::lock_guard lk(underWayMutex());
    // Erased before the notification goes out, so an observer that asks underWay() in response
    // gets false.
    underWaySet().erase(integrationId);
  }
  NotificationCenter::defaultCenter()->post(notification::integrationConnectChanged,
                                            QVariantMap{{"integrationId", QString::fromStdString(integrationId)},
                                                        {"underWay", false},
                                                        {"error", QString::fromStdString(error.value_or(""))},
                                                        {"connected", connected}});
}

bool underWay(const std::string& integrationId) {
  std::lock_guard lk(underWayMutex());
  return underWaySet().contains(integrationId);
}
}  // namespace connects

// attended matters for an HTTP launch only; the stdio call has no such argument. std::get throws
// for any other kind of launch, so a new alternative in Launch needs its own branch here.
std::optional<std::string> connectLaunch(const std::string& integrationId, const Launch& launch, bool attended) {
  if (const auto* http = std::get_if<integrations::HttpLaunch>(&launch))
    return GlueService::connectMcpServerHttp(integrationId, http->url, http->headers, attended);
  const auto& stdio = std::get<integrations::StdioLaunch>(launch);
  return GlueService::connectMcpServer(integrationId, stdio.command, stdio.args, stdio.env);
}

IntegrationCardBackend IntegrationCardBackend::glue() {
  using namespace GlueService;
  // Failures are flattened on the way: unreadable variables become an empty list, and the results
  // of the mark and delete calls are dropped, so the card does not learn that one of those failed.
  return {
      .envVars = [](const std::string& slug) { return getMcpEnvVars(slug).value_or(std::vector<McpEnvVar>{}); },
      .connect = [](const std::string& id, const Launch& launch) { return connectLaunch(id, launch); },
      .disconnect = [](const std::string& id) { return disconnectMcpServer(id); },
      .isConnected = [](const std::string& id) { return isMcpServerConnected(id); },
      .oauthURL = [](const std::string& id) -> std::optional<std::string> {
        auto url = startOAuthFlow(id);
        if (!url) return std::nullopt;
        return *url;
      },
      .markConnected = [](const std::string& id, const std::optional<std::string>& key) { (void)markIntegrationConnected(id, key); },
      .markDisconnected = [](const std::string& id) { (void)markIntegrationDisconnected(id); },
      .markError = [](const std::string& id, const std::string& error) { (void)markIntegrationError(id, error); },
      .deleteIntegration = [](const std::string& id) { (void)GlueService::deleteIntegration(id); },
      .pendingSignIn = [](const std::string& id) { return GlueService::pendingSignIn(id); },
      .cancelSignIn = [](const std::string& id) { return GlueService::cancelSignIn(id); },
      .hasKeptSignIn = [](const std::string& id) { return GlueService::hasKeptSignIn(id); },
      .hasLostSignIn = [](const std::string& id) { return GlueService::hasLostSignIn(id); },
      .signInAccount = [](const std::string& id) { return GlueService::signInAccount(id); },
      .hasFinishedSignIn = [](const std::string& id) { return GlueService::hasFinishedSignIn(id); },
      .renewalFailure = [](const std::string& id) { return GlueService::renewalFailure(id); },
      .forgetSignIn = [](const std::string& id) { return GlueService::forgetSignIn(id); },
  };
}

IntegrationCardState::IntegrationCardState(QObject* parent) : QObject(parent) {
  // A sign-in of this integration that starts or stops anywhere (a party turn's tool call meets
  // one while the card is shown) is read again from the board.
  auto* center = NotificationCenter::defaultCenter();
  for (const QString& name : {notification::kivoMcpSignInStarted, notification::kivoMcpSignInEnded}) {
    observerTokens_.push_back(center->addObserver(name, this, [this](const Notification& n) {
      // The notification carries JSON text with the id at data.integration_id. Text that can't be
      // parsed gives an empty object and so an empty id.
      const QJsonObject data = QJsonDocument::fromJson(n.object.toString().toUtf8()).object().value("data").toObject();
      // A card not yet shown skips the event; appear() reads the sign-in state afresh anyway.
      if (appeared_ && data.value("integration_id").toString().toStdString() == id()) refreshSignIn();
    }));
  }
  observerTokens_.push_back(center->addObserver(notification::integrationConnectChanged, this, [this](const Notification& n) {
    const QVariantMap change = n.object.toMap();
    if (appeared_ && change.value("integrationId").toString().toStdString() == id()) followConnect(change);
  }));
}

void IntegrationCardState::followConnect(const QVariantMap& change) {
  if (change.value("underWay").toBool()) {
    // Going through setConnecting() also starts the sign-in poll, so a page that the other connect
    // waits for appears on this card. The test avoids a second start when this card is connecting
    // already.
    if (!isConnecting_) setConnecting(true);
    return;
  }
  // Its outcome, as the record now holds it; the section's reload brings the record itself.
  isConnecting_ = false;
  isConnectedRuntime_ = change.value("connected").toBool();
  errorMessage_ = change.value("error").toString();
  // The outcome is newer than the error set aside by an earlier press, so a stored text equal to
  // that one may be shown again.
  setAsideError_.clear();
  emit stateChanged();
  refreshSignIn();
  emit statusChange();
}

IntegrationCardState::~IntegrationCardState() {
  // The observers capture this, so they have to be gone before the members are.
  for (int token : observerTokens_) NotificationCenter::defaultCenter()->removeObserver(token);
}

void IntegrationCardState::setBackendForTesting(std::optional<IntegrationCardBackend> b) { testBackend() = std::move(b); }

// Runs work on a worker and done with its value afterwards, counting the jobs in pendingWork_.
// Work must return a value, which is why some jobs below return true for nothing. It must also be
// copyable, because it is stored in a std::function.
template <class Work, class Done>
void IntegrationCardState::offThread(Work work, Done done) {
  ++pendingWork_;
  emit pendingWorkChanged();
  using T = std::invoke_result_t<Work&>;
  runOffThread<T>(this, std::function<T()>(std::move(work)), [this, done = std::move(done)](T value) mutable {
    // done runs before the count drops, so a job it starts is counted first: a chain of two goes
    // 1, 2, 1, 0 and never looks idle halfway.
    done(std::move(value));
    --pendingWork_;
    emit pendingWorkChanged();
  });
}

void IntegrationCardState::setIntegration(const QVariantMap& map) {
  if (map == integrationMap_) return;
  // Taken before record_ is replaced; afterwards id() would already speak of the new record.
  const std::string oldId = id();
  integrationMap_ = map;
  // The map goes through JSON text because the record decoder reads text.
  const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
  auto read = GlueService::decodeRecord<GlueService::Integration>(json.toStdString());
  // A map that doesn't decode leaves the card without a record. The methods that need one test
  // record_ and return early or answer with an empty text.
  record_ = read ? std::optional(std::move(*read)) : std::nullopt;
  // A form waiting for confirmation belongs to the record it was built from.
  pendingLaunchValue_.reset();
  pendingLaunch_.clear();
  emit integrationChanged();
  emit stateChanged();
  // A reload of the same integration keeps the open settings and whatever the user has typed. Only
  // a change to another id drops them, so one integration's values can't show up under the next.
  if (appeared_ && id() != oldId) {
    refreshConnectionStatus();
    refreshApiKeySettingsState();
    isSettingsExpanded_ = false;
    envVars_.clear();
    envVarValues_.clear();
    hasPendingEnvVarInput_ = false;
    emit stateChanged();
    emit envChanged();
  }
}

void IntegrationCardState::setMcpSetupURL(const QString& text) {
  if (text == mcpSetupURL_) return;
  mcpSetupURL_ = text;
  emit hintsChanged();
}

void IntegrationCardState::setMcpAuthType(const QString& text) {
  if (text == mcpAuthType_) return;
  mcpAuthType_ = text;
  emit hintsChanged();
  emit envChanged();
}

// The hint set from outside wins over the record's own type, and without either the answer is
// "none".
QString IntegrationCardState::effectiveAuthType() const {
  if (!mcpAuthType_.isEmpty()) return mcpAuthType_;
  return record_ ? QString::fromUtf8(GlueService::rawValue(record_->auth_type)) : QStringLiteral("none");
}

// Looks at the record alone, unlike effectiveAuthType(). With a hint of "api_key" and a record of
// another type, the card connects by the key route but runLaunch() passes no credential key to
// markConnected().
bool IntegrationCardState::ownAuthIsApiKey() const { return record_ && record_->auth_type == GlueService::AuthType::api_key; }

QString IntegrationCardState::setupURL() const {
  const QString trimmed = mcpSetupURL_.trimmed();
  if (trimmed.isEmpty()) return {};
  // Strict parsing refuses malformed text instead of repairing it. The trimmed original is
  // returned, not QUrl's rewritten form.
  const QUrl url(trimmed, QUrl::StrictMode);
  return url.isValid() ? trimmed : QString();
}

QString IntegrationCardState::name() const { return record_ ? QString::fromStdString(record_->name) : QString(); }

QString IntegrationCardState::descriptionLine() const {
  return record_ && record_->description ? QString::fromStdString(*record_->description).trimmed() : QString();
}

QString IntegrationCardState::iconURL() const {
  return record_ && record_->icon ? QString::fromStdString(*record_->icon) : QString();
}

QString IntegrationCardState::statusKind() const {
  // A connection whose sign-in lost its tokens has every call refused, and one whose renewal
  // failed may have them refused soon: each waits for the user.
  if (isConnectedRuntime_ && (signInLost_ || !renewalFailure_.isEmpty())) return QStringLiteral("pending");
  // A live connection outranks the status on the record, which may still hold an error or a
  // pending state from before.
  if (isConnectedRuntime_) return QStringLiteral("live");
  if (record_ && record_->status == GlueService::IntegrationStatus::pending) return QStringLiteral("pending");
  if (record_ && record_->status == GlueService::IntegrationStatus::error) return QStringLiteral("error");
  return QStringLiteral("idle");
}

bool IntegrationCardState::offersSignInAgain() const {
  // The connection button's "Sign in" does what "Sign in again" would: one button.
  return canSignInAgain_ && !isConnecting_ && signInURL_.isEmpty() && connectionTitle() != QLatin1String("Sign in");
}

QString IntegrationCardState::signInNote() const {
  // Silent during a connect and while a sign-in page is waiting, when the advice would not fit
  // what the card shows.
  if (!canSignInAgain_ || isConnecting_ || !signInURL_.isEmpty()) return {};
  const QString server = name();
  const QString as = signedInAs_.isEmpty() ? QString() : QStringLiteral(" as ") + signedInAs_;
  // False also when the connection button itself reads "Sign in"; the wording below then names
  // that button.
  const bool again = offersSignInAgain();
  // A lost sign-in is tested first, so its text wins over a failed renewal or an unfinished
  // sign-in that holds at the same time.
  if (signInLost_) {
    // The arguments are passed in one arg() call, which fills them in a single pass, so a server
    // name that happens to contain "%2" is left alone.
    return QStringLiteral("The sign-in to %1%2 has ended: its authorization server refused to renew it. %3 opens %1's sign-in page in your browser%4.")
        .arg(server, as, again ? QStringLiteral("Sign in again") : QStringLiteral("Sign in"),
             again ? QStringLiteral(" and connects again") : QString());
  }
  // The live connection goes on with its kept token: the card says the renewal failed, and why.
  const QString renewal = isConnectedRuntime_ && !renewalFailure_.isEmpty() ? renewalFailure_ + QStringLiteral(". ") : QString();
  // Without the second button only the renewal failure is left to tell. Trimming takes off the
  // blank meant to join it to the next sentence.
  if (!again) return renewal.trimmed();
  if (!signInFinished_)
    return QStringLiteral("The sign-in to %1 did not finish. Sign in again starts it afresh and opens %1's sign-in page in your browser.")
        .arg(server);
  // The order differs from the first message: here %1 is the account part and %2 the server.
  return renewal + QStringLiteral("Sign in again forgets the kept sign-in%1 and opens %2's sign-in page in your browser.").arg(as, server);
}

// Compares whole texts, so these two must reach errorMessage_ unaltered; runLaunch() reduces a
// cancelled connect to the bare constant for this reason.
bool IntegrationCardState::errorIsNote() const {
  return errorMessage_ == QLatin1String(GlueService::kSignInToContinue) || errorMessage_ == QLatin1String(kSignInCancelled);
}

// The error text doubles as state: while it equals kSignInToContinue the button reads "Sign in",
// and offersSignInAgain() relies on that title.
QString IntegrationCardState::connectionTitle() const {
  if (isConnectedRuntime_) return QStringLiteral("Disconnect");
  if (errorMessage_ == QLatin1String(GlueService::kSignInToContinue)) return QStringLiteral("Sign in");
  return QStringLiteral("Connect");
}

QVariantList IntegrationCardState::envVars() const {
  QVariantList out;
  for (const auto& v : envVars_)
    out.push_back(QVariantMap{{QStringLiteral("id"), qint64(v.id)},
                              {QStringLiteral("name"), QString::fromStdString(v.name)},
                              {QStringLiteral("isSecret"), v.is_secret},
                              {QStringLiteral("isRequired"), v.is_required}});
  return out;
}

bool IntegrationCardState::canSaveApiKeySettings() const {
  // Once a credential is stored, saving is off until it has been removed.
  if (!isApiKey() || hasStoredApiKeySettings_) return false;
  // all_of below is true for an empty list, so a set without secrets has to be ruled out here.
  if (std::ranges::none_of(envVars_, [](const auto& v) { return v.is_secret; })) return false;
  // Only required secrets must be filled: with a required KEY and an optional TOKEN, KEY alone is
  // enough.
  return std::ranges::all_of(envVars_, [&](const auto& v) {
    return !v.is_secret || !v.is_required || !blank(envVarValues_.value(QString::fromStdString(v.name)).toString());
  });
}

// Starting begins the poll and stopping does one last read. Callbacks that clear isConnecting_
// directly instead do so to update other members before a single stateChanged.
void IntegrationCardState::setConnecting(bool value) {
  isConnecting_ = value;
  emit stateChanged();
  if (value) pollSignIn();
  else refreshSignIn();
}

void IntegrationCardState::refreshSignIn() {
  if (!record_) return;
  auto b = backend();
  // A backend without these two calls has no sign-in support and the fields keep their defaults.
  // The remaining calls are tested one by one where they are used.
  if (!b.pendingSignIn || !b.hasKeptSignIn) return;
  struct Read {
    std::optional<GlueService::PendingSignIn> pending;
    bool kept = false;
    bool lost = false;
    // True unless the backend says otherwise, so a missing check or a missing sign-in is not
    // reported as one that did not finish.
    bool finished = true;
    std::string account;
    std::string renewalFailure;
  };
  // Read here, before the job starts, because the worker must not touch the card's members.
  const bool oauth = !isApiKey();
  offThread(
      [b, integrationId = id(), oauth] {
        Read r;
        r.pending = b.pendingSignIn(integrationId);
        r.kept = oauth && b.hasKeptSignIn(integrationId);
        r.lost = oauth && b.hasLostSignIn && b.hasLostSignIn(integrationId);
        // The account is asked for only when there is a kept or lost sign-in it could belong to.
        if ((r.kept || r.lost) && b.signInAccount) r.account = b.signInAccount(integrationId);
        if (r.kept && b.hasFinishedSignIn) r.finished = b.hasFinishedSignIn(integrationId);
        if (oauth && b.renewalFailure) r.renewalFailure = b.renewalFailure(integrationId);
        return r;
      },
      [this](Read r) {
        const QString prompt = r.pending ? QString::fromStdString(r.pending->prompt) : QString();
        const QString url = r.pending ? QString::fromStdString(r.pending->url) : QString();
        const QString account = QString::fromStdString(r.account);
        const bool again = r.kept || r.lost;
        const QString renewalFailure = QString::fromStdString(r.renewalFailure);
        // Compared before assigning because this runs on each poll: unchanged answers emit
        // nothing. These three fields change the status and the note, so they announce
        // stateChanged and leave signInChanged to the second group.
        if (r.lost != signInLost_ || r.finished != signInFinished_ || renewalFailure != renewalFailure_) {
          signInLost_ = r.lost;
          signInFinished_ = r.finished;
          renewalFailure_ = renewalFailure;
          emit stateChanged();
        }
        if (prompt == signInPrompt_ && url == signInURL_ && again == canSignInAgain_ && account == signedInAs_) return;
        signInPrompt_ = prompt;
        signInURL_ = url;
        canSignInAgain_ = again;
        signedInAs_ = account;
        emit signInChanged();
        emit stateChanged();
      });
}

void IntegrationCardState::pollSignIn() {
  refreshSignIn();
  // One timer at a time: a second call while one is waiting only reads once more.
  if (signInPolling_) return;
  signInPolling_ = true;
  QTimer::singleShot(kSignInPollInterval, this, [this] {
    // Cleared before the next round, which would otherwise stop at the test above and end the
    // polling.
    signInPolling_ = false;
    // The poll lives as long as the connect does and closes with a last read, which clears a page
    // that is no longer waiting.
    if (isConnecting_) pollSignIn();
    else refreshSignIn();
  });
}

void IntegrationCardState::openSignInLink() {
  if (!signInURL_.isEmpty()) openWebLink(QUrl(signInURL_, QUrl::StrictMode));
}

// Only asks the core to cancel and resets no flag: a connect waiting in runLaunch() returns with
// its own outcome and clears isConnecting_ there.
void IntegrationCardState::cancelSignIn() {
  auto cancel = backend().cancelSignIn;
  if (!cancel) return;
  offThread([cancel, integrationId = id()] { return cancel(integrationId); }, [this](bool) { refreshSignIn(); });
}

void IntegrationCardState::signInAgain() {
  if (isConnecting_) return;
  setError({});
  auto b = backend();
  if (!b.forgetSignIn) return;
  setConnecting(true);
  struct Outcome {
    std::optional<std::string> error;
    bool live = false;
  };
  offThread(
      [b, integrationId = id()] {
        // The old connection goes first, so nothing signs in with the forgotten tokens meanwhile.
        // A disconnect that failed stops here, the sign-in kept, and the card shows what the core
        // holds.
        Outcome out;
        if (b.isConnected(integrationId))
          if (auto failed = b.disconnect(integrationId)) {
            // Asked again after the failure, because a close that reported an error may still have
            // ended the connection. The record is marked disconnected only if it did.
            out.live = b.isConnected(integrationId);
            if (!out.live) b.markDisconnected(integrationId);
            out.error = "Sign in again stopped: " + *failed + " (the kept sign-in was not forgotten)";
            return out;
          }
        // If forgetting fails, the old connection is already gone: live stays false, the error is
        // shown and no new connect starts.
        out.error = b.forgetSignIn(integrationId);
        return out;
      },
      [this](Outcome out) {
        isConnecting_ = false;
        isConnectedRuntime_ = out.live;
        if (out.error) {
          setError(QString::fromStdString(*out.error));
          refreshSignIn();
          // A connection still live has not changed status, so there is nothing for listeners to
          // reload.
          if (!out.live) emit statusChange();
          return;
        }
        emit stateChanged();
        // Goes straight to the transport route, past connectAction() and its choice by auth type.
        // isConnecting_ is down during the load and is raised again in connectUsingTransport().
        loadEnvVars(false, [this](const Loaded& loaded) { connectUsingTransport(loaded); });
      });
}

void IntegrationCardState::setError(const QString& text) {
  errorMessage_ = text;
  emit stateChanged();
}

void IntegrationCardState::appear() {
  // Set first, since the observers ignore their events until it is true.
  appeared_ = true;
  // A connect away from the card (the start-up's) is running: no Connect over it.
  if (record_ && connects::underWay(id())) setConnecting(true);
  refreshConnectionStatus();
  refreshApiKeySettingsState();
  refreshSignIn();
}

void IntegrationCardState::refreshConnectionStatus() {
  if (!record_) return;
  const std::string integrationId = id();
  // Stripped of its prefix like a fresh error, so the comparison with setAsideError_ below is
  // between like texts.
  const QString stored = record_->error_message ? QString::fromStdString(failureLine(*record_->error_message)) : QString();
  auto check = backend().isConnected;
  offThread([check, integrationId] { return check(integrationId); }, [this, stored](bool live) {
    isConnectedRuntime_ = live;
    // The stored error fills an empty place only and gives way to a newer one. If the record holds
    // "timeout" when Connect is pressed, that text is set aside, and a check that finishes during
    // the new attempt doesn't bring it back.
    if (errorMessage_.isEmpty() && !stored.isEmpty() && stored != setAsideError_) errorMessage_ = stored;
    emit stateChanged();
  });
}

void IntegrationCardState::refreshApiKeySettingsState() {
  // Without key authentication there is nothing to look up, so the flag is reset at once and no
  // worker starts.
  if (!isApiKey()) {
    hasStoredApiKeySettings_ = false;
    emit envChanged();
    return;
  }
  offThread([account = account()] { return KeychainService::hasCredential(account); }, [this](bool stored) {
    hasStoredApiKeySettings_ = stored;
    emit envChanged();
  });
}

void IntegrationCardState::toggleSettings() {
  isSettingsExpanded_ = !isSettingsExpanded_;
  emit stateChanged();
  if (isSettingsExpanded_ && isApiKey()) {
    refreshApiKeySettingsState();
    loadEnvVars(false);
  }
}

// Loads the variables and the stored secrets, then calls then, even when the list is empty. The
// variables are fetched only when forced or not yet known, while the secrets are read anew each
// time, so a connect sees a key saved or removed since the last load.
void IntegrationCardState::loadEnvVars(bool forceReload, std::function<void(const Loaded&)> then) {
  const bool fetch = forceReload || envVars_.empty();
  auto fetchVars = backend().envVars;
  offThread(
      [fetch, fetchVars, known = envVars_, slug = slug()] {
        Loaded loaded;
        loaded.vars = fetch ? integrations::sortedEnvVars(fetchVars(slug)) : known;
        loaded.secrets = integrations::loadStoredSecrets(slug);
        return loaded;
      },
      [this, fetch, then = std::move(then)](Loaded loaded) {
        // The fields change only after a fetch. This comes before then, so a continuation such as
        // the one in saveApiKeySettings() finds them filled.
        if (fetch) applyLoaded(loaded);
        if (then) then(loaded);
      });
}

void IntegrationCardState::applyLoaded(const Loaded& loaded) {
  envVars_ = loaded.vars;
  QVariantMap fresh;
  // Defaults go in first and stored secrets second, so a stored value replaces the default of the
  // same name.
  for (const auto& v : envVars_) fresh[QString::fromStdString(v.name)] = QString::fromStdString(v.default_value.value_or(""));
  for (const auto& [name, value] : integrations::secretFieldValues(envVars_, loaded.secrets))
    fresh[QString::fromStdString(name)] = QString::fromStdString(value);
  // Typed input survives a reload: with KEY typed as "abc", a fresh KEY of "" and a fresh REGION
  // of "us", KEY stays "abc" and only REGION is added. Without pending input the fresh values
  // replace everything.
  if (envVarValues_.isEmpty() || !hasPendingEnvVarInput_) {
    envVarValues_ = fresh;
  } else {
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
      if (!envVarValues_.contains(it.key())) envVarValues_.insert(it.key(), it.value());
  }
  emit envChanged();
}

void IntegrationCardState::pressConnection() {
  if (isConnecting_) return;
  if (isConnectedRuntime_) disconnect();
  else connectAction();
}

void IntegrationCardState::connectAction() {
  // What an earlier attempt (or run) left on the record is not this connect's.
  setAsideError_ = record_ && record_->error_message ? QString::fromStdString(failureLine(*record_->error_message)) : QString();
  setError({});
  // Three routes: a key goes through the check for complete secrets, OAuth with a configuration on
  // the record opens its page, and everything else connects by transport at once.
  const QString auth = effectiveAuthType();
  if (auth == QLatin1String("api_key")) connectWithApiKey();
  // OAuth settings of its own: their flow. Without them, the server's own authorization is
  // discovered and signed in to as the connect asks for it.
  else if (auth == QLatin1String("oauth2") && record_ && record_->oauth_config) startOAuthFlow();
  else loadEnvVars(false, [this](const Loaded& loaded) { connectUsingTransport(loaded); });
}

void IntegrationCardState::connectWithApiKey() {
  loadEnvVars(envVars_.empty(), [this](const Loaded& loaded) {
    const bool complete = integrations::secretsComplete(loaded.vars, loaded.secrets);
    const auto key = integrations::resolvedApiKey(loaded.vars, loaded.secrets);
    // A list without required secrets could count as complete while giving no key, so the key
    // itself is tested as well.
    if (complete && key && !key->empty()) {
      connectUsingTransport(loaded);
      return;
    }
    // No usable key is no error here: the settings open and are fetched again so the user can fill
    // them in, and the connect ends without raising isConnecting_.
    if (!isSettingsExpanded_) {
      isSettingsExpanded_ = true;
      emit stateChanged();
    }
    loadEnvVars(true);
  });
}

void IntegrationCardState::connectUsingTransport(const Loaded& loaded) {
  // The record may have been replaced by one that didn't decode while the secrets were loading.
  if (!record_) return;
  const auto launch = integrations::buildLaunch(*record_, loaded.vars, loaded.secrets);
  if (!launch) {
    setError(QStringLiteral("Missing transport config"));
    return;
  }
  // The confirmation is tied to a digest of the form shown to the user and is kept per
  // integration, so a launch whose form differs from the confirmed one is asked about again.
  const integrations::LaunchForm form = integrations::launchForm(*launch);
  const QString digest = integrations::launchFormDigest(form);
  setConnecting(true);
  offThread([integrationId = QString::fromStdString(id()), digest] { return integrations::isLaunchConfirmed(integrationId, digest); },
            [this, launch = *launch, form, digest](bool confirmed) {
              if (confirmed) {
                runLaunch(launch);
                return;
              }
              // Nothing runs until the user has seen what would run.
              setConnecting(false);
              // The launch is held as it was built, so what confirmLaunch() runs is what the text
              // describes, even if the settings change in between.
              pendingLaunchValue_ = launch;
              pendingDigest_ = digest;
              pendingLaunch_ = integrations::launchFormText(form);
              emit stateChanged();
            });
}

void IntegrationCardState::confirmLaunch() {
  if (!pendingLaunchValue_) return;
  // Copied out before the reset below, which destroys the held value. With it gone, a second press
  // returns at the test above and the launch can't run twice.
  const Launch launch = *pendingLaunchValue_;
  const QString digest = pendingDigest_;
  pendingLaunchValue_.reset();
  pendingLaunch_.clear();
  setConnecting(true);
  offThread(
      [integrationId = QString::fromStdString(id()), digest] {
        // Remembered before the launch runs, so a connect that then fails doesn't ask for the same
        // confirmation again.
        integrations::rememberConfirmedLaunch(integrationId, digest);
        return true;
      },
      [this, launch](bool) { runLaunch(launch); });
}

// Nothing is remembered, so the next connect shows the same form again.
void IntegrationCardState::cancelLaunch() {
  pendingLaunchValue_.reset();
  pendingLaunch_.clear();
  emit stateChanged();
}

void IntegrationCardState::runLaunch(const Launch& launch) {
  if (!isConnecting_) setConnecting(true);
  // The account name goes to markConnected() only when the record itself uses an API key.
  const std::optional<std::string> credentialKey = ownAuthIsApiKey() ? std::optional(account()) : std::nullopt;
  struct Outcome {
    std::optional<std::string> error;
    bool live = false;
  };
  offThread(
      [b = backend(), integrationId = id(), launch, credentialKey] {
        Outcome out;
        out.error = b.connect(integrationId, launch);
        if (out.error) out.error = failureLine(*out.error);
        // Tested at the end of the text because the core may put words of its own in front; the
        // assignment below reduces it to the exact constant that errorIsNote() looks for.
        if (out.error && out.error->ends_with(kSignInCancelled)) {
          // The user's own Cancel: not connected, here and at the next start, and no error.
          out.error = kSignInCancelled;
          b.markDisconnected(integrationId);
          // markError() comes after markDisconnected() so that the note is written last, on a
          // record already marked disconnected.
          b.markError(integrationId, *out.error);
          return out;
        }
        if (out.error) {
          b.markError(integrationId, *out.error);
          return out;
        }
        b.markConnected(integrationId, credentialKey);
        // Asked rather than assumed: a server may have gone again between the connect and this
        // point.
        out.live = b.isConnected(integrationId);
        return out;
      },
      [this](Outcome out) {
        isConnecting_ = false;
        refreshSignIn();
        // On failure the card shows the text without emitting statusChange(); that signal follows
        // a successful connect only.
        if (out.error) {
          errorMessage_ = QString::fromStdString(*out.error);
          emit stateChanged();
          return;
        }
        isConnectedRuntime_ = out.live;
        emit stateChanged();
        emit statusChange();
      });
}

void IntegrationCardState::startOAuthFlow() {
  setConnecting(true);
  auto oauth = backend().oauthURL;
  offThread([oauth, integrationId = id()] { return oauth(integrationId); }, [this](std::optional<std::string> text) {
    const QUrl url = text ? QUrl(QString::fromStdString(*text), QUrl::StrictMode) : QUrl();
    // The address is checked here too, so that an unusable one ends the connect with an error
    // instead of leaving the card waiting for a browser that never opened.
    if (!url.isValid() || url.isEmpty() || !httpSchemes().contains(url.scheme().toLower())) {
      isConnecting_ = false;
      setError(QStringLiteral("Failed to start OAuth"));
      return;
    }
    openWebLink(url);
    setConnecting(false);
    // Opening the page proves nothing about the connection, so its state is read again now and
    // then at intervals.
    refreshConnectionStatus();
    // The flow ends in the core when the browser comes back; the card follows it.
    followSignIn(kSignInChecks);
  });
}

// Looks up the connection at most checksLeft times, one interval apart: with 3 left it checks
// after one, two and three intervals and then stops.
void IntegrationCardState::followSignIn(int checksLeft) {
  if (checksLeft <= 0) return;
  QTimer::singleShot(kSignInCheckInterval, this, [this, checksLeft] {
    // The lookup below answers later, so a connection it finds is noticed here on the next round,
    // which ends the chain.
    if (isConnectedRuntime_) return;
    refreshConnectionStatus();
    followSignIn(checksLeft - 1);
  });
}

void IntegrationCardState::disconnect() {
  // Needs no signal of its own, since setConnecting() emits stateChanged right after.
  errorMessage_.clear();
  setConnecting(true);
  // The stored secrets stay: disconnecting stops the server, it does not forget the user's keys.
  // The card ends in the state the core is in: a close the server refused still disconnects,
  // and its error is shown beside the Connect it leaves.
  struct Outcome {
    std::optional<std::string> error;
    bool live = false;
  };
  offThread(
      [b = backend(), integrationId = id()] {
        Outcome out;
        out.error = b.disconnect(integrationId);
        // The core's answer decides, not the error: a refused close that still ended the
        // connection is marked disconnected, while one that left it live keeps its Disconnect
        // button.
        out.live = b.isConnected(integrationId);
        if (!out.live) b.markDisconnected(integrationId);
        // The words of a close that failed stay on the record, so the reload that follows shows them.
        if (!out.live && out.error) b.markError(integrationId, *out.error);
        return out;
      },
      [this](Outcome out) {
        isConnecting_ = false;
        isConnectedRuntime_ = out.live;
        if (out.error) errorMessage_ = QString::fromStdString(*out.error);
        emit stateChanged();
        refreshSignIn();
        if (!out.live) emit statusChange();
      });
}

void IntegrationCardState::setEnvVarValue(const QString& name, const QString& text) {
  envVarValues_.insert(name, text);
  // Tells applyLoaded() to keep what was typed; it stays set until the settings are saved or
  // removed, or the card changes to another integration.
  hasPendingEnvVarInput_ = true;
  emit envChanged();
}

void IntegrationCardState::saveApiKeySettings() {
  setError({});
  loadEnvVars(envVars_.empty(), [this](const Loaded& loaded) {
    KeychainService::IntegrationSecretValues secrets;
    for (const auto& v : loaded.vars) {
      if (!v.is_secret) continue;
      // Read from the fields, not from loaded.secrets: what the user sees is what gets stored,
      // without blanks at its ends.
      const QString value = envVarValues_.value(QString::fromStdString(v.name)).toString().trimmed();
      // One missing required secret stops the whole save before anything is written, so the stored
      // set is not left half replaced.
      if (value.isEmpty() && v.is_required) {
        setError(QStringLiteral("API key required — configure below"));
        return;
      }
      if (!value.isEmpty()) secrets[QString::fromStdString(v.name)] = value;
    }
    // With each secret optional and blank the map is empty. That counts as a removal: it has its
    // own error text, and no connect follows.
    const bool removing = secrets.empty();
    offThread([slug = QString::fromStdString(slug()), secrets] { return KeychainService::storeIntegrationSecret(slug, secrets); },
              [this, removing](bool done) {
                if (!done) {
                  setError(removing ? QStringLiteral("Failed to remove API key") : QStringLiteral("Failed to save API key"));
                  return;
                }
                // The typed values are stored now, so a later fetch may replace the fields with
                // what the keychain holds.
                hasPendingEnvVarInput_ = false;
                emit envChanged();
                refreshApiKeySettingsState();
                if (!removing) connectWithApiKey();
              });
  });
}

void IntegrationCardState::removeApiKeySettings() {
  setError({});
  offThread([account = account()] { return KeychainService::deleteCredential(account); }, [this](bool done) {
    if (!done) {
      setError(QStringLiteral("Failed to remove API key"));
      return;
    }
    // Only the secret fields are emptied; other settings keep their values.
    for (const auto& v : envVars_)
      if (v.is_secret) envVarValues_.insert(QString::fromStdString(v.name), QString());
    hasPendingEnvVarInput_ = false;
    emit envChanged();
    refreshApiKeySettingsState();
    // A live connection would go on after its key is gone, so it is closed too, once the deletion
    // has succeeded.
    if (isConnectedRuntime_) disconnect();
  });
}

// The card changes none of its own fields; statusChange() tells its listeners to look again once
// the delete call has returned.
void IntegrationCardState::uninstall() {
  auto remove = backend().deleteIntegration;
  offThread(
      [remove, integrationId = id()] {
        remove(integrationId);
        return true;
      },
      [this](bool) { emit statusChange(); });
}

void IntegrationCardState::openSetupLink() {
  const QString url = setupURL();
  // setupURL() has already turned blank or malformed text into an empty one, so such a hint opens
  // nothing.
  if (!url.isEmpty()) openWebLink(QUrl(url));
}

}  // namespace kivo
