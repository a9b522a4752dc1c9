# The move views: the block renderer, the location block and the move browser.
kivo_app_sources(MoveBlockRenderer.h MoveBlockRenderer.cpp LocationBlock.h LocationBlock.cpp)
# The rows of blocks the card and the browser lay out in their list views.
kivo_app_sources(BlockRows.h BlockRows.cpp)
# The move browser: its logic and its view, shown by the cockpit's overlay.
kivo_app_sources(MoveBrowserModel.h MoveBrowserModel.cpp DotRow.h DotRow.cpp)
kivo_app_qml(MoveBlockRenderer.qml)
kivo_app_qml(MoveDetailBrowser.qml MoveDetailBrowserBlock.qml)
# Opening the browser on 1,000 moves against sorting them alone (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_move_browser bench/move_browser DEPS kivo_appplugin kivo_app_on_core)
