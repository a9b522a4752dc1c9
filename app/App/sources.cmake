# The application's start-up and shutdown around the core.
kivo_app_sources(KivoApp.h KivoApp.cpp)
