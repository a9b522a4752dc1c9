# The move views: the block renderer, the location block and the move browser.
kivo_app_sources(MoveBlockRenderer.h MoveBlockRenderer.cpp LocationBlock.h LocationBlock.cpp)
kivo_app_qml(MoveBlockRenderer.qml)
