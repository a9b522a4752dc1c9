# The Compute section: the rules of endpoints, formats and provider names, the section's state and
# store. Its view is ComputeAtticSection.qml one folder up, as every section's.
kivo_app_sources(EndpointRules.h EndpointRules.cpp ComputeState.h ComputeState.cpp WorkerReplies.h
  ComputeSectionStore.h ComputeSectionStore.cpp)
