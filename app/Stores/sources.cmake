kivo_app_sources(AgentRoster.h AgentRoster.cpp AgentStore.h AgentStore.cpp)
