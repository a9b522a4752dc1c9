#include "Components/LinkOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>

namespace kivo {

LinkOpener::LinkOpener(QObject* parent) : QObject(parent) {}

LinkOpener* LinkOpener::shared() {
  static LinkOpener* const opener = [] {
    auto* made = new LinkOpener(nullptr);
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
  }();
  return opener;
}

LinkOpener* LinkOpener::create(QQmlEngine*, QJSEngine*) { return shared(); }

QStringList LinkOpener::defaultSchemes() {
  return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
}

QString LinkOpener::shownText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

LinkOpener::Outcome LinkOpener::open(const QUrl& url, const QStringList& schemes, Others others) {
  const QString scheme = url.scheme();
  if (!url.isValid() || scheme.isEmpty()) {
    return Outcome::Refused;
  }
  if (schemes.contains(scheme, Qt::CaseInsensitive)) {
    return openNow(url);
  }
  if (others == Others::Refuse) {
    return Outcome::Refused;
  }
  if (confirmation_) {
    QPointer<LinkOpener> self(this);
    confirmation_(shownText(url), [self, url](bool confirmed) {
      if (self) {
        self->settle(url, confirmed);
      }
    });
    return Outcome::AwaitingConfirmation;
  }
  const int request = nextRequest_++;
  pending_.insert(request, url);
  emit confirmationRequested(request, shownText(url));
  return Outcome::AwaitingConfirmation;
}

void LinkOpener::setConfirmation(Confirmation confirmation) { confirmation_ = std::move(confirmation); }

void LinkOpener::answer(int request, bool confirmed) {
  const auto it = pending_.constFind(request);
  if (it == pending_.cend()) {
    return;  // answered already
  }
  const QUrl url = *it;
  pending_.erase(it);
  settle(url, confirmed);
}

void LinkOpener::settle(const QUrl& url, bool confirmed) {
  emit confirmationAnswered(url, confirmed ? openNow(url) : Outcome::Refused);
}

LinkOpener::Outcome LinkOpener::openNow(const QUrl& url) {
  return QDesktopServices::openUrl(url) ? Outcome::Opened : Outcome::Failed;
}

}  // namespace kivo
