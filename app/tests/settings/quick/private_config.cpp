// Points XDG_CONFIG_HOME at a temporary folder before anything reads it, so the shared settings store
// (user defaults and autostart entry) of this run never touches the real home.
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

const bool configured = [] {
  static QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  return true;
}();

}  // namespace
