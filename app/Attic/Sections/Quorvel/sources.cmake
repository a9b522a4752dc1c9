# The relay tunnel section's state; its view is QuorvelAtticSection.qml one folder up.
kivo_app_sources(QuorvelSectionState.h QuorvelSectionState.cpp)
