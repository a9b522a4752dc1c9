// The main of the application's GoogleTest binaries: one QGuiApplication for the whole run, on the
// offscreen platform with Qt Quick's software renderer and a fixed font, so a test renders the same
// on every machine and needs no display.
//
// Each run also has a temporary home (HOME), configuration, cache and runtime folders
// (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR) of its own, which the programs its tests start
// inherit: no test reads or writes the real user's files (the user defaults, for one, live in the
// configuration folder), and nothing is left in the system's temporary folder, where Qt and
// PulseAudio make a runtime folder of their own when none is set. A test that needs other folders
// sets them itself.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
  }
  // Made before the application, which may ask for the runtime folder while it starts; each with
  // the owner's access only, as a runtime folder must be.
  QTemporaryDir home, config, cache, runtime;
  if (!home.isValid() || !config.isValid() || !cache.isValid() || !runtime.isValid()) {
    std::fprintf(stderr, "cannot make the run's temporary folders\n");
    return 1;
  }
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  return RUN_ALL_TESTS();
}
