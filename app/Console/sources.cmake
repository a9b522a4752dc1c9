kivo_app_sources(Attachments.h Attachments.cpp ConsoleStores.h ConsoleStores.cpp Console.h Console.cpp Orb.h Orb.cpp)
kivo_app_qml(ConsoleView.qml ConsoleDial.qml AttachmentDropArea.qml)
