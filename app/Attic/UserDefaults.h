#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace kivo {

// The application's user defaults: one JSON file, $XDG_CONFIG_HOME/com.vantorel/kivo.json, read and
// written through QSettings. JSON rather than INI because the stored values keep their types: a
// Boolean, a text, a number and a dictionary read back as what was written, so "not a Boolean" can be
// told apart from false. QSettings writes the file atomically (a temporary file renamed over it).
// Keys are flat ("kivo.settings.theme"); a dictionary value is a JSON object.
QSettings::Format jsonSettingsFormat();

// The file of the standard user defaults, following XDG_CONFIG_HOME at the time of the call.
QString userDefaultsPath();

// A QSettings over the standard user defaults (or over `path`), the file the user's alone (0600, a
// missing folder made 0700; a file an earlier version left open to others is narrowed). QSettings is reentrant, not
// thread-safe: each thread opens its own. A file that cannot be read as JSON is renamed to
// "<file>.damaged" (or "<file>.damaged-N") and the settings start empty, so nothing is overwritten.
std::unique_ptr<QSettings> openUserDefaults(const QString& path = {});

}  // namespace kivo
