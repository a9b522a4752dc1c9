kivo_app_sources(HUDOverlayLayout.h HUDOverlayLayout.cpp)
kivo_app_qml(CornerWidgetView.qml HUDOverlay.qml)
