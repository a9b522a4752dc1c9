#pragma once
// The application's QML module is a static plugin: a test that loads its types imports it once per
// unit (several test files can share one).
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KivoPlugin)
