#pragma once
// The display-only blocks' logic for QML, the singleton `DisplayBlocks` (one per engine): looks,
// the progress arithmetic, the timeline's rows, the file and link cards, and the moments of the
// date-time and expiration blocks. It also holds the clock those read: the real time in the user's
// locale and zone unless a test pins the moment, the zone or the locale.
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kivo::blocks {

class DisplayBlocks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // An invalid moment (the default) means the real time.
  Q_PROPERTY(QDateTime pinnedNow READ pinnedNow WRITE setPinnedNow NOTIFY clockChanged)
  // An IANA zone id and a locale name; empty (the default) means the user's.
  Q_PROPERTY(QString zoneId READ zoneId WRITE setZoneId NOTIFY clockChanged)
  Q_PROPERTY(QString localeName READ localeName WRITE setLocaleName NOTIFY clockChanged)
  // Changes with any of the three, so a binding that reads it is evaluated again.
  Q_PROPERTY(int clockRevision READ clockRevision NOTIFY clockChanged)

 public:
  using QObject::QObject;

  QDateTime pinnedNow() const { return pinnedNow_; }
  void setPinnedNow(const QDateTime& now);
  QString zoneId() const { return zoneId_; }
  void setZoneId(const QString& id);
  QString localeName() const { return localeName_; }
  void setLocaleName(const QString& name);
  int clockRevision() const { return revision_; }

  QDateTime now() const;
  QTimeZone zone() const;
  QLocale locale() const;

  // A colour named by a block rule: a palette role, or "systemRed" (the blocks' fixed red).
  Q_INVOKABLE QColor tone(const QString& role, bool dark) const;

  // { symbol, tint, semibold } of an alert (severity: a name, or undefined for none) and a warning.
  Q_INVOKABLE QVariantMap alertLook(const QVariant& severity) const;
  Q_INVOKABLE QVariantMap warningLook() const;
  // { symbol, color, label } of an urgency level.
  Q_INVOKABLE QVariantMap urgencyLook(const QString& level) const;
  // { fraction, percentText, complete, counter (undefined without a maximum) }.
  Q_INVOKABLE QVariantMap progressLook(double value, const QVariant& max) const;
  Q_INVOKABLE QString unknownText(const QString& type) const;
  // { accentDot, hasLine, bottomInset } of row `index` of `count`.
  Q_INVOKABLE QVariantMap timelineRow(int index, int count) const;
  Q_INVOKABLE QString filePathIcon(const QString& path) const;
  Q_INVOKABLE QString filePathTint(const QVariant& exists) const;
  Q_INVOKABLE QString linkTitle(const QString& href, const QVariant& label) const;

  // { month, day, date, time, relative, tint } of a date-time text, now by the clock.
  Q_INVOKABLE QVariantMap moment(const QString& iso) const;
  // The seconds until `expiresAt` (0 when past or unreadable), its countdown, tint and expiry text.
  Q_INVOKABLE double secondsRemaining(const QString& expiresAt) const;
  Q_INVOKABLE QString countdownText(double seconds) const;
  Q_INVOKABLE QString countdownTint(double seconds) const;
  Q_INVOKABLE QString expiryText(const QString& expiresAt) const;

 signals:
  void clockChanged();

 private:
  void touch();

  QDateTime pinnedNow_;
  QString zoneId_;
  QString localeName_;
  int revision_ = 0;
};

}  // namespace kivo::blocks
