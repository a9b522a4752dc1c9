kivo_app_sources(AgentMonitor.h AgentMonitor.cpp)
