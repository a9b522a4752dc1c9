/*
 * Makes the palette's accent the application's highlight colour.
 */
#include "Theme/AccentColor.h"

#include <QGuiApplication>
#include <QPalette>

#include "Theme/PaletteColors.h"

namespace kivo {

// The accent is a fixed colour, so either argument gives the same result.
QColor accentColor() { return Color::Kivo::accent.resolve(true); }

void useAccentAsHighlight() {
  QPalette palette;
  palette.setColor(QPalette::Highlight, accentColor());
  QGuiApplication::setPalette(palette);
}

}  // namespace kivo
