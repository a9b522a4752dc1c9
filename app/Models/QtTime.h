#pragma once

#include <QDateTime>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/time.hpp"

namespace kivo {

// An RFC 3339 time from the core as a UTC QDateTime (millisecond precision); none when the text
// is no such time.
inline std::optional<QDateTime> dateTimeFromRfc3339(std::string_view text,
                                                    base::Rfc3339Form form = base::Rfc3339Form::lenient) {
  const auto parsed = base::parse_rfc3339(text, form);
  if (!parsed) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(parsed->instant.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

}  // namespace kivo
