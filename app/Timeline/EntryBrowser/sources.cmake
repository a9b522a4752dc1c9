# The entry browser: its logic (C++) and its view, shown by the cockpit's overlay.
kivo_app_sources(EntryBrowserModel.h EntryBrowserModel.cpp)
kivo_app_qml(EntryDetailView.qml)
