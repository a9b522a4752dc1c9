# The layout of the secrets stored for one MCP integration, over the application's keychain store.
kivo_app_sources(IntegrationSecret.h IntegrationSecret.cpp)
