kivo_app_sources(Notifications.h Notifications.cpp)
