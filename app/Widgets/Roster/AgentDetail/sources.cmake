kivo_app_sources(AgentConfig.h AgentConfig.cpp)
