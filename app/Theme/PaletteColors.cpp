/*
 * Turns palette entries into Qt colours, lists them by name and converts colours to and from
 * hexadecimal text. An entry holds a dark and a light value, and the choice is made only when it
 * is resolved. The two conversions are independent of the palette; reading is lenient about
 * prefixes and trailing text, writing has one form.
 */
#include "Theme/PaletteColors.h"

#include <QRgba64>
#include <algorithm>
#include <array>

namespace kivo {

QColor DynamicColor::resolve(bool isDark) const {
  const Rgb& c = isDark ? dark : light;
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

bool DynamicColor::isFixed() const {
  return dark.red == light.red && dark.green == light.green && dark.blue == light.blue;
}

std::span<const PaletteName> paletteNames() {
  namespace K = Color::Kivo;
  // Role names and shorthands are references, so &K::pathActive is the address of accent itself
  // and cannot drift from it.
  static constexpr std::array names{
      PaletteName{"backgroundDark", &K::backgroundDark},
      PaletteName{"backgroundLight", &K::backgroundLight},
      PaletteName{"textPrimary", &K::textPrimary},
      PaletteName{"textSecondary", &K::textSecondary},
      PaletteName{"textTertiary", &K::textTertiary},
      PaletteName{"accent", &K::accent},
      PaletteName{"deepGreen", &K::deepGreen},
      PaletteName{"success", &K::success},
      PaletteName{"error", &K::error},
      PaletteName{"info", &K::info},
      PaletteName{"blocked", &K::blocked},
      PaletteName{"surface", &K::surface},
      PaletteName{"surfaceHover", &K::surfaceHover},
      PaletteName{"border", &K::border},
      PaletteName{"borderSubtle", &K::borderSubtle},
      PaletteName{"graphBackground", &K::graphBackground},
      PaletteName{"hudBody", &K::hudBody},
      PaletteName{"pathActive", &K::pathActive},
      PaletteName{"pathCompleted", &K::pathCompleted},
      PaletteName{"pathQueued", &K::pathQueued},
      PaletteName{"pathBlocked", &K::pathBlocked},
      PaletteName{"kivoBackground", &K::kivoBackground},
      PaletteName{"kivoText", &K::kivoText},
      PaletteName{"kivoAccent", &K::kivoAccent},
  };
  // The array is static, so the span stays valid after the return.
  return names;
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which ends the number in
// colorFromHex.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') {
    return u - '0';
  }
  if (u >= 'a' && u <= 'f') {
    return u - 'a' + 10;
  }
  if (u >= 'A' && u <= 'F') {
    return u - 'A' + 10;
  }
  return -1;
}

// The 16-bit component as 0..255, truncated: exact integer arithmetic, so a component made from a
// byte comes back as that byte.
int truncatedByte(quint16 component) { return int(quint32(component) * 255U / 65535U); }

}  // namespace

std::optional<QColor> colorFromHex(QStringView text) {
  QString rest = text.trimmed().toString();
  // Number signs go before the prefix is looked for, so "#0xFF" is read like "0xFF".
  rest.remove(QLatin1Char('#'));
  qsizetype at = 0;
  if (rest.size() >= 2 && rest[0] == QLatin1Char('0') && (rest[1] == QLatin1Char('x') || rest[1] == QLatin1Char('X'))) {
    at = 2;
  }
  // Only the low 24 bits make the colour, so higher digits fall off as they are read and a text of
  // any length never overflows.
  quint32 value = 0;
  const qsizetype first = at;
  for (; at < rest.size(); ++at) {
    const int digit = hexDigit(rest[at]);
    if (digit < 0) {
      // Digits read so far still count: "12G4" is read as 0x12, giving red 0, green 0 and blue 18.
      break;
    }
    // With "1234567" the value is 0x123456 after six digits; the seventh shifts it to 0x1234567
    // and the mask leaves 0x234567.
    value = ((value << 4U) | quint32(digit)) & 0xFFFFFFU;
  }
  // Catches an empty text and a bare "0x"; "0" has a digit and is black.
  if (at == first) {
    return std::nullopt;
  }
  return QColor::fromRgb(int((value >> 16U) & 0xFFU), int((value >> 8U) & 0xFFU), int(value & 0xFFU));
}

std::optional<QString> toHexString(const QColor& color) {
  if (!color.isValid()) {
    return std::nullopt;
  }
  // toRgb() converts any colour model to sRGB and clamps extended-range components into 0..1.
  const QRgba64 c = color.toRgb().rgba64();
  // The width of 2 pads small components, so 5 is written "05" and the text keeps its seven
  // characters.
  return QStringLiteral("#%1%2%3")
      .arg(truncatedByte(c.red()), 2, 16, QLatin1Char('0'))
      .arg(truncatedByte(c.green()), 2, 16, QLatin1Char('0'))
      .arg(truncatedByte(c.blue()), 2, 16, QLatin1Char('0'))
      .toUpper();
}

}  // namespace kivo
