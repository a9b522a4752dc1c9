#pragma once

#include <QColor>
#include <QString>
#include <QStringView>
#include <optional>
#include <span>

namespace kivo {

// Red, green and blue in sRGB, each from 0 to 1, exactly as the designers wrote them.
struct Rgb {
  double red;
  double green;
  double blue;
};

// A colour of the cockpit palette: one value for the dark appearance and one for the light. A fixed
// colour has the same value in both. The values are constants, so an entry is safe to read from any
// thread; only the choice between them depends on where the colour is drawn.
struct DynamicColor {
  Rgb dark;
  Rgb light;

  // The value for the given appearance, opaque sRGB.
  [[nodiscard]] QColor resolve(bool isDark) const;
  [[nodiscard]] bool isFixed() const;
};

namespace Color::Kivo {

constexpr DynamicColor fixed(Rgb rgb) { return {rgb, rgb}; }

// Two neighbouring background tones; each has a dark and a light value (the names do not pick one).
inline constexpr DynamicColor backgroundDark{{0.02, 0.01, 0.03}, {0.98, 0.97, 0.95}};
inline constexpr DynamicColor backgroundLight{{0.07, 0.04, 0.06}, {0.95, 0.93, 0.9}};
inline constexpr DynamicColor textPrimary{{0.96, 0.93, 0.88}, {0.12, 0.1, 0.08}};
inline constexpr DynamicColor textSecondary{{0.82, 0.8, 0.75}, {0.45, 0.42, 0.38}};
// Lighter than textSecondary in the light appearance, darker in the dark one.
inline constexpr DynamicColor textTertiary{{0.55, 0.52, 0.48}, {0.65, 0.6, 0.55}};
inline constexpr DynamicColor accent = fixed({1.0, 0.7, 0.28});
inline constexpr DynamicColor deepGreen{{0.05, 0.35, 0.34}, {0.008, 0.275, 0.271}};
inline constexpr DynamicColor success = fixed({0.4, 0.75, 0.55});
inline constexpr DynamicColor error = fixed({0.95, 0.3, 0.3});
inline constexpr DynamicColor info{{0.55, 0.65, 0.75}, {0.68, 0.72, 0.78}};
inline constexpr DynamicColor blocked{{0.85, 0.36, 0.18}, {0.75, 0.24, 0.14}};
inline constexpr DynamicColor surface{{0.1, 0.07, 0.09}, {1.0, 0.99, 0.97}};
inline constexpr DynamicColor surfaceHover{{0.14, 0.1, 0.12}, {0.95, 0.93, 0.9}};
inline constexpr DynamicColor border{{0.2, 0.16, 0.18}, {0.85, 0.82, 0.78}};
inline constexpr DynamicColor borderSubtle{{0.14, 0.11, 0.13}, {0.9, 0.88, 0.85}};
inline constexpr DynamicColor graphBackground{{0.03, 0.02, 0.02}, {0.98, 0.96, 0.93}};

// Names by role.
inline constexpr const DynamicColor& hudBody = backgroundLight;
inline constexpr const DynamicColor& pathActive = accent;
inline constexpr const DynamicColor& pathCompleted = success;
inline constexpr const DynamicColor& pathQueued = info;
inline constexpr const DynamicColor& pathBlocked = blocked;

// Shorthands for a shape's fill or stroke.
inline constexpr const DynamicColor& kivoBackground = backgroundDark;
inline constexpr const DynamicColor& kivoText = textPrimary;
inline constexpr const DynamicColor& kivoAccent = accent;

}  // namespace Color::Kivo

// Every name of the palette (entries, role names and shorthands) with its colour, as views look
// them up by name.
struct PaletteName {
  const char* name;
  const DynamicColor* color;
};
std::span<const PaletteName> paletteNames();

// A colour from a hexadecimal text: white space and newlines at both ends are dropped, then every
// number sign; the rest is read as an unsigned hexadecimal number (an optional 0x or 0X, then digits
// up to the first other character; no digit is no colour). The colour is its low 24 bits as red,
// green and blue: longer texts give the colour of their last six digits, and three digits are not
// expanded ("FFF" is red 0, green 15/255, blue 1).
std::optional<QColor> colorFromHex(QStringView text);

// "#RRGGBB" in upper case: each sRGB component times 255, truncated (0.999 gives FE). Components
// outside 0 to 1 are clamped. No text for an invalid colour.
std::optional<QString> toHexString(const QColor& color);

}  // namespace kivo
