# The local engine section's state; its view is AmbrelAtticSection.qml one folder up. The release
# backend is a build setting.
set(KIVO_AMBREL_BACKEND_URL "https://api.vantorel.com" CACHE STRING "Scheme and host of the engine release backend")
kivo_app_sources(AmbrelSectionState.h AmbrelSectionState.cpp AmbrelSectionWiring.cpp EngineLaunchInstall.h
  EngineLaunchInstall.cpp EngineLaunchStatus.h EngineLaunchStatus.cpp)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/AmbrelSectionWiring.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KIVO_AMBREL_BACKEND_URL="${KIVO_AMBREL_BACKEND_URL}")
