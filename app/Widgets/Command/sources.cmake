kivo_app_sources(CommandActions.h CommandActions.cpp CommandWidget.h CommandWidget.cpp)
kivo_app_qml(CommandFullView.qml CommandMiniView.qml CommandCard.qml MiniCommandButton.qml)
