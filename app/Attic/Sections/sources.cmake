# The sections of the settings drawer: their logic in C++, their views in QML.
kivo_app_sources(SnapshotActions.h SnapshotActions.cpp)
