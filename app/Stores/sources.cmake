# The application's shared stores of core data.
kivo_app_sources(GraphStore.h GraphStore.cpp)
kivo_app_qml(LifeMapMiniView.qml)
