kivo_app_sources(LinkOpener.h LinkOpener.cpp)
kivo_app_qml(LinkConfirmation.qml)
