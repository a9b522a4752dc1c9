#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kivo {

namespace party_item_formatters {
// The locale every item time is formatted in: the system's, read once.
const QLocale& timestampLocale();
// An item's time as the locale's short time, in local time; no date part.
QString timestamp(const QDateTime& time);
}  // namespace party_item_formatters

// For QML: `PartyItemFormatters.timestamp(date)`.
class PartyItemFormatters : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString timestamp(const QDateTime& time) const { return party_item_formatters::timestamp(time); }
};

}  // namespace kivo
