/*
 * Finds agents without an avatar, downloads a picture for each and hands it to the core. A pass
 * runs as one task on the global thread pool and calls provisionFromCDN for one agent after
 * another: it builds the address, streams the answer into a temporary file, passes the file's path
 * to the content store and reports the new reference through the update callback. Core access goes
 * through the functions in Options, so a caller can replace it. A failure ends only that agent's
 * step and is logged; the pass then goes on to the next agent.
 */
#include "Services/AvatarProvisioner.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTemporaryFile>
#include <QThreadPool>
#include <memory>

#include "Services/Glue/Core/Content.h"
#include "Services/Glue/Core/GlueService.h"

#ifndef KIVO_AVATAR_BASE_URL
// A build may define this macro itself; the value here applies only when it does not.
#define KIVO_AVATAR_BASE_URL "https://api.vantorel.com"
#endif

namespace kivo::AvatarProvisioner {
namespace {

void logLine(const QString& text) { GlueService::printLine(("[AvatarProvisioner] " + text).toStdString()); }

// What one download ended with: the HTTP status (0 without an HTTP answer) or the reason it failed.
struct Fetched {
  int status = 0;
  std::optional<QString> error;
};

// Streams the answer to `url` into `file`, never holding more than `maxBytes` of it.
Fetched fetch(const QUrl& url, QFile& file, const Options& options) {
  // The manager lives on the calling thread's stack, so the reply's signals are handled on that
  // thread by the local event loop below. A pool thread has no running loop of its own to deliver
  // them.
  QNetworkAccessManager network;
  QNetworkRequest request(url);
  request.setTransferTimeout(options.timeoutMs);
  // Redirects are followed, but never from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network.get(request);
  std::optional<QString> refused;
  const auto refuseOversized = [&](qint64 size) {
    // A size equal to the limit passes: with the default of 4194304 bytes, 4194305 is the first
    // size refused. Once a reason is recorded, later calls leave it alone, so the first one is
    // reported.
    if (size <= options.maxBytes || refused) return false;
    refused = QStringLiteral("Avatar larger than %1 bytes").arg(options.maxBytes);
    reply->abort();
    return true;
  };
  // A declared length over the limit ends the transfer before its body is written. The header may
  // be absent, so the readyRead handler counts the received bytes as well.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) refuseOversized(length.toLongLong());
  });
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    // Counts what is already in the file plus what waits in the reply, before anything is written.
    // With 4194000 bytes on file and 305 waiting, the sum is 4194305 and the default limit refuses
    // the chunk.
    if (refused || refuseOversized(file.size() + reply->bytesAvailable())) return;
    if (file.write(reply->readAll()) < 0) {
      refused = file.errorString();
      reply->abort();
    }
  });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished would not emit the signal again, and the loop would then
  // wait for a quit that never comes.
  if (!reply->isFinished()) loop.exec();
  Fetched out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The recorded reason goes first, because abort() leaves the reply with a plain "cancelled"
  // error that hides why it was stopped. Statuses such as 404 also set a reply error, so that
  // error is consulted only for status 0 or 200; other statuses go to the caller as they are.
  if (refused) {
    out.error = refused;
  } else if (out.status == 0) {
    out.error = reply->errorString();
  } else if (out.status == 200 && reply->error() != QNetworkReply::NoError) {
    out.error = reply->errorString();  // cut short after a good start
  }
  reply->deleteLater();
  return out;
}

}  // namespace

Options defaults() {
  Options o;
  o.baseUrl = QUrl(QStringLiteral(KIVO_AVATAR_BASE_URL));
  // A failed listing becomes an empty list, so the pass ends without doing anything.
  o.allAgents = [] { return GlueService::getAllAgents().value_or(std::vector<GlueService::Agent>{}); };
  o.storeContent = [](const std::filesystem::path& path) { return GlueService::storeContent(path); };
  o.updateAvatar = [](const std::string& id, const std::string& ref) {
    (void)GlueService::updateAgentAvatar(id, ref, "cdn");
  };
  return o;
}

QUrl avatarUrl(const QUrl& base, const QString& agentId) {
  const QString scheme = base.scheme().toLower();
  if (agentId.isEmpty() || !base.isValid() || base.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return {};
  // Only scheme, host and port are taken from the base; its path, query and user information are
  // dropped. A base without a port gives -1, which leaves the port unset here too.
  QUrl url;
  url.setScheme(scheme);
  url.setHost(base.host());
  url.setPort(base.port());
  // StrictMode takes the path as already encoded. The id "a/b" gives "a%2Fb.png"; the default mode
  // would encode the percent sign again and give "a%252Fb.png".
  url.setPath(QStringLiteral("/storage/v1/object/public/avatars/") + QString::fromLatin1(QUrl::toPercentEncoding(agentId)) +
                  QStringLiteral(".png"),
              QUrl::StrictMode);
  return url.isValid() ? url : QUrl();
}

std::optional<QString> provisionFromCDN(const QString& agentId, const Options& options) {
  const QUrl url = avatarUrl(options.baseUrl, agentId);
  if (!url.isValid()) return std::nullopt;
  // Private (0600, created exclusively) and removed when this step ends, whatever happens.
  QTemporaryFile file(QDir::temp().filePath(QStringLiteral("kivo-avatar-XXXXXX.png")));
  if (!file.open()) {
    logLine("Download error for " + agentId + ": " + file.errorString());
    return std::nullopt;
  }
  const Fetched fetched = fetch(url, file, options);
  if (fetched.error) {
    logLine("Download error for " + agentId + ": " + *fetched.error);
    return std::nullopt;
  }
  // A missing picture is an ordinary outcome and leaves no log line.
  if (fetched.status == 404) return std::nullopt;
  if (fetched.status != 200) {
    logLine(QStringLiteral("Unexpected status %1 for ").arg(fetched.status) + agentId);
    return std::nullopt;
  }
  // The store is given a path, not this object, so bytes still in the write buffer must reach the
  // file first.
  if (!file.flush()) {
    logLine("Download error for " + agentId + ": " + file.errorString());
    return std::nullopt;
  }
  const auto ref = options.storeContent ? options.storeContent(file.fileName().toStdString()) : std::nullopt;
  if (!ref) {
    logLine(QStringLiteral("Failed to store avatar in content system"));
    return std::nullopt;
  }
  if (options.updateAvatar) options.updateAvatar(agentId.toStdString(), *ref);
  return QString::fromStdString(*ref);
}

QFuture<void> provisionDefaultsAsync(Options options) {
  // QPromise can only be moved, while the pool's task is held in a copyable std::function, hence
  // the shared pointer. Starting the promise here means the returned future is already running
  // before a pool thread is free.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  QThreadPool::globalInstance()->start([promise, options = std::move(options)] {
    const auto agents = options.allAgents ? options.allAgents() : std::vector<GlueService::Agent>{};
    for (const GlueService::Agent& agent : agents) {
      if (!agent.avatar_ref.empty()) continue;
      const QString id = QString::fromStdString(agent.id);
      if (auto ref = provisionFromCDN(id, options)) logLine("Provisioned avatar for " + id + ": " + *ref);
    }
    promise->finish();
  });
  return future;
}

// Discarding the future neither waits for the pass nor cancels it.
void provisionDefaults() { (void)provisionDefaultsAsync(defaults()); }

}  // namespace kivo::AvatarProvisioner
