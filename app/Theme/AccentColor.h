#pragma once

#include <QColor>

namespace kivo {

// The application's accent colour ("AccentColor"): the cockpit's accent. It is what the platform's
// controls use for selections and focus.
QColor accentColor();

// Makes the accent the highlight of the application palette. Only that role is set, so every other
// colour still follows the system's palette as it changes.
void useAccentAsHighlight();

}  // namespace kivo
