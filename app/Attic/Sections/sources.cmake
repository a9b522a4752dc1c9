# The sections of the settings drawer: their logic in C++, their views in QML.
kivo_app_sources(AtticSection.h AtticSection.cpp SnapshotActions.h SnapshotActions.cpp SnapshotController.h SnapshotController.cpp)
