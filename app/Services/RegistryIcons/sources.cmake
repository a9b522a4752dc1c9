# Registry icons fetched ahead of time into the application's disk cache, which the QML engine's
# network access reads too.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
kivo_app_sources(RegistryIconCache.h RegistryIconCache.cpp)
target_link_libraries(kivo_app PUBLIC Qt6::Network)
