// The binary of the folders that share one (app_tests) links the module "Kivo" statically: this
// pulls its plugin in once for all of them.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KivoPlugin)
