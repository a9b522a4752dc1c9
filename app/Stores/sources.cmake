# The application's shared stores of core data.
kivo_app_sources(AgentRoster.h AgentRoster.cpp AgentStore.h AgentStore.cpp)
kivo_app_sources(GraphStore.h GraphStore.cpp)
kivo_app_qml(LifeMapMiniView.qml)
# A roster load through the store against the same calls in a plain loop (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_roster bench/roster DEPS kivo_app_on_core testing)
# The store of action nodes with their scores and clusters.
kivo_app_sources(ActionStore.h ActionStore.cpp)
# The Timeline widget's corner picture and the cached-picture helper it keeps it with.
kivo_app_sources(SnapshotCache.h SnapshotCache.cpp TimelineStore.h TimelineStore.cpp)
# The values of the agent create and edit screen.
kivo_app_sources(AgentCreationDraft.h AgentCreationDraft.cpp)
