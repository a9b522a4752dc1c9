/*
 * Formats an item's time for display; an invalid time gives an empty text, and conversion to local
 * time precedes dropping the date.
 */
#include "Party/Messages/Items/PartyItemFormatters.h"

namespace kivo::party_item_formatters {

const QLocale& timestampLocale() {
  static const QLocale locale = QLocale::system();
  return locale;
}

QString timestamp(const QDateTime& time) {
  if (!time.isValid()) return {};
  return timestampLocale().toString(time.toLocalTime().time(), QLocale::ShortFormat);
}

}  // namespace kivo::party_item_formatters
