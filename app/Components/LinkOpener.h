#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

namespace kivo {

// The one way views open a link in another program (QDesktopServices). Each view passes the schemes
// it opens at once (by default http, https and mailto, in any letter case); a link of any other
// scheme is either refused or, by default, shown whole to the user and opened only once confirmed.
// A link of a listed scheme whose target could read as another (hidden characters, a user name
// before its host, an international host name) is always shown first.
// Used on the GUI thread.
class LinkOpener : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // What happens to a link whose scheme is not in the view's list.
  enum class Others { Confirm, Refuse };
  Q_ENUM(Others)
  enum class Outcome { Opened, Refused, AwaitingConfirmation, Failed };
  Q_ENUM(Outcome)

  // Asks the user whether to open `shown` (the whole link, percent-encoded); `answer` is called once
  // with the choice, possibly later.
  using Confirmation = std::function<void(const QString& shown, std::function<void(bool)> answer)>;

  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit LinkOpener(QObject* parent);

  static LinkOpener* shared();
  static LinkOpener* create(QQmlEngine*, QJSEngine*);
  static QStringList defaultSchemes();

  // Opens `url` at once when its scheme is one of `schemes`; otherwise refuses it or asks first.
  // A link without a scheme, or not valid, is refused.
  Q_INVOKABLE kivo::LinkOpener::Outcome open(const QUrl& url, const QStringList& schemes = defaultSchemes(),
                                             kivo::LinkOpener::Others others = Others::Confirm);

  // Where confirmations go. Unset, each is announced by confirmationRequested and answered with
  // answer() (the QML dialog LinkConfirmation does both).
  void setConfirmation(Confirmation confirmation);
  Q_INVOKABLE void answer(int request, bool confirmed);

  // The link as the user is shown it before confirming: whole, with every character that could
  // disguise it percent-encoded and the host in its ASCII form.
  static QString shownText(const QUrl& url);

  // Whether a link shown as `text` could pass for another than `target`, so that it is opened only
  // once the user has seen the real one: the text names an address (a URL, a host name, an IP
  // address) that is not the target's, or the text or the target holds a control or direction
  // character, or the target names a user before its host, or the target's host is an
  // international name (it may mimic another's letters).
  static bool disguises(const QString& text, const QUrl& target);

 signals:
  void confirmationRequested(int request, const QString& shown);
  // A link the user was asked about was opened (or failed to open) or cancelled.
  void confirmationAnswered(const QUrl& url, kivo::LinkOpener::Outcome outcome);

 private:
  Outcome openNow(const QUrl& url);
  void settle(const QUrl& url, bool confirmed);

  Confirmation confirmation_;
  QHash<int, QUrl> pending_;
  int nextRequest_ = 1;
};

}  // namespace kivo
