kivo_app_sources(HUDOverlayLayout.h HUDOverlayLayout.cpp)
