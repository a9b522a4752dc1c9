/*
 * Writes coordinates as text and turns a place into a geo link for the link opener. openInMaps
 * builds on geoLink, which takes its numbers from shortestNumberText; coordinatesText stands
 * apart, with rounded numbers for display.
 */
#include "Moves/LocationBlock.h"

#include <QUrl>
#include <charconv>
#include <cmath>
#include <string>

#include "Components/LinkOpener.h"

namespace kivo::location {

QString shortestNumberText(double v) {
  if (std::isnan(v)) return QStringLiteral("nan");
  if (std::isinf(v)) return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  // Taken here because zero is below 1e-4 and would otherwise come out in the exponent form.
  if (v == 0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
  // The shortest digits and their decimal exponent, then laid out by hand.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const bool negative = sci.front() == '-';
  const size_t e = sci.find('e');
  // Sign, digits and exponent are taken apart: -74.25 is "-7.425e+01", which gives the digits
  // "7425" and the exponent 1.
  std::string digits = sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  std::erase(digits, '.');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(v);
  if (magnitude < 1e-4 || magnitude >= 9007199254740992.0) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int shown = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    if (shown < 10) out += '0';
    out += std::to_string(shown);
  } else if (exponent < 0) {
    // 0.00012 has the digits "12" and the exponent -4, so three zeros follow the point.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto whole = static_cast<size_t>(exponent) + 1;
    // 40 has the one digit "4" but needs two before the point, so a zero is filled in: "40.0".
    // 37.7749 has digits to spare and is split after the second.
    if (digits.size() <= whole) {
      out += digits + std::string(whole - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return QString::fromStdString(out);
}

QString coordinatesText(double lat, double lng) {
  return QString::asprintf("%.4f, %.4f", lat, lng);
}

QString geoLink(double lat, double lng, const std::optional<QString>& label) {
  const QByteArray query = label ? QUrl::toPercentEncoding(*label) : QByteArray();
  return QStringLiteral("geo:") + shortestNumberText(lat) + QLatin1Char(',') + shortestNumberText(lng) +
         QStringLiteral("?q=") + QString::fromLatin1(query);
}

void openInMaps(double lat, double lng, const std::optional<QString>& label) {
  // Strict parsing refuses characters a link may not hold instead of repairing them, and an
  // invalid link is dropped below.
  const QUrl url(geoLink(lat, lng, label), QUrl::StrictMode);
  if (!url.isValid()) return;
  LinkOpener::shared()->open(url, {QStringLiteral("geo")});
}

}  // namespace kivo::location
