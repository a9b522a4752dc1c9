# The sections of the settings drawer: their logic in C++, their views in QML. A section's view is the
# file named after it here (see AtticSection.h); the frame finds it without further registration.
kivo_app_sources(AtticSection.h AtticSection.cpp SnapshotActions.h SnapshotActions.cpp SnapshotController.h SnapshotController.cpp)
kivo_app_qml(GeneralAtticSection.qml AtticAlert.qml AtticBlock.qml CollapsibleLogCard.qml)
# The Updates block of the General section: its state in C++, its view in QML.
kivo_app_sources(UpdatesAtticState.h UpdatesAtticState.cpp)
kivo_app_qml(UpdatesAtticContent.qml)
