# The application's credential store (provider keys, integration secrets) over the core's stores.
kivo_app_sources(KeychainService.h KeychainService.cpp)
target_link_libraries(kivo_app PUBLIC core_credentials)
