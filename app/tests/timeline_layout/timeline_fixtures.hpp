#pragma once
// Moves and entries at local times of a pinned zone (Berlin, whose 30 March 2025 has 23 hours), and
// a layout engine in that zone and US English, so captions and day boundaries never depend on the
// machine.
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>
#include <string>

#include "Models/Move.h"
#include "Models/TimelineEntry.h"
#include "Timeline/TimelineDays.h"
#include "Timeline/TimelineLayout.h"

namespace timeline_test {

inline const QTimeZone& berlin() {
  static const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
  return zone;
}

inline QDateTime at(int month, int day, int hour, int minute = 0) {
  return QDateTime(QDate(2025, month, day), QTime(hour, minute), berlin());
}

// Monday 31 March 2025, noon: "yesterday" is the 23-hour day of the spring change.
inline QDateTime now() { return at(3, 31, 12); }

inline kivo::Move move(const std::string& id, const QDateTime& created, kivo::MoveStatus status,
                       std::optional<QDateTime> made = std::nullopt) {
  kivo::Move m;
  m.id = id;
  m.title = "Move " + id;
  m.status = status;
  m.createdAt = kivo::timeline::toSysTime(created);
  if (made) m.madeAt = kivo::timeline::toSysTime(*made);
  return m;
}
inline kivo::Move pending(const std::string& id, const QDateTime& created) {
  return move(id, created, kivo::MoveStatus::pending);
}
inline kivo::Move made(const std::string& id, const QDateTime& created, std::optional<QDateTime> madeAt = {}) {
  return move(id, created, kivo::MoveStatus::made, madeAt);
}

inline kivo::TimelineEntry entry(const QString& id, const QDateTime& when) {
  return kivo::TimelineEntry(id, QStringLiteral("Title ") + id, when.toUTC(), QStringLiteral("journal"),
                             QStringLiteral("Preview of ") + id, std::nullopt);
}

inline kivo::timeline::TimelineLayoutEngine engine() {
  return kivo::timeline::TimelineLayoutEngine(berlin(), QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace timeline_test
