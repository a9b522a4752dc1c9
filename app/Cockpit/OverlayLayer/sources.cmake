kivo_app_sources(OverlayController.h OverlayController.cpp)
kivo_app_qml(OverlayLayer.qml)
