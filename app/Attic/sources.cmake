kivo_app_sources(UserDefaults.h UserDefaults.cpp)
