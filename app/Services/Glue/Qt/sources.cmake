# The facade's Qt side: core events posted on the GUI thread, the app bridge dispatcher, and the
# display texts of snapshots.
kivo_app_sources(GlueEvents.h GlueEvents.cpp GlueBridge.h GlueBridge.cpp SnapshotFormat.h SnapshotFormat.cpp)
kivo_app_sources(StreamRegistry.h StreamRegistry.cpp)
kivo_app_sources(HarnessCommandStream.h HarnessCommandStream.cpp)
kivo_app_sources(ContentUrl.h ContentUrl.cpp)
kivo_app_sources(InferenceStream.h InferenceStream.cpp)
kivo_app_sources(BridgeCommands.h BridgeCommands.cpp)
