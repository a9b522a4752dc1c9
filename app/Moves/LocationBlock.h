#pragma once
// The location block's texts and its map link.
#include <QString>
#include <optional>

namespace kivo::location {

// The shortest text that reads back as `v`: whole numbers keep ".0" ("40.0", "-74.0"), magnitudes
// below 1e-4 or from 2^53 up take an exponent with a sign and at least two digits ("1e-05",
// "1.5e+16"); "nan", "inf", "-inf".
QString shortestNumberText(double v);

// "37.7749, -122.4194": each number rounded to four decimals.
QString coordinatesText(double lat, double lng);

// The place as a geo URI: "geo:<lat>,<lng>?q=<label>", the numbers in their shortest text, the
// label percent-encoded as one query value (everything but letters, digits and "-._~" escaped, so
// "&", "=", "+" and "#" cannot start another parameter or a fragment); an empty value without one.
QString geoLink(double lat, double lng, const std::optional<QString>& label);

// Opens geoLink through the application's link opener ("geo" links at once). Nothing happens on
// failure.
void openInMaps(double lat, double lng, const std::optional<QString>& label);

}  // namespace kivo::location
