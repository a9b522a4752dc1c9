#pragma once
// The display texts of a listed snapshot: its date and its size.
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <cstdint>

namespace kivo::GlueService {

// The snapshot's name (".kivo" removed wherever it stands) read as the UTC time the core wrote,
// "yyyy-MM-dd'T'HH-mm-ss", and shown in `zone` as the locale's medium date and short time. A
// name that is no such time (a pre-restore backup) is returned unchanged.
QString formattedDate(const QString& timestamp, const QLocale& locale = QLocale(),
                      const QTimeZone& zone = QTimeZone::systemTimeZone());
// The size in decimal units (kB, MB, GB) of the locale.
QString formattedSize(uint64_t sizeBytes, const QLocale& locale = QLocale());

}  // namespace kivo::GlueService
