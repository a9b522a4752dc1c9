kivo_app_sources(UserDefaults.h UserDefaults.cpp SettingsStorage.h SettingsStorage.cpp)
