kivo_app_sources(AgentMonitor.h AgentMonitor.cpp)
# Default avatars fetched from the maker's avatar storage; the host is the build's setting.
set(KIVO_AVATAR_BASE_URL "https://api.vantorel.com" CACHE STRING "Scheme and host of the hosted avatar storage")
kivo_app_sources(AvatarProvisioner.h AvatarProvisioner.cpp)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/AvatarProvisioner.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KIVO_AVATAR_BASE_URL="${KIVO_AVATAR_BASE_URL}")
