kivo_app_sources(DrawerGeometry.h DrawerGeometry.cpp)
kivo_app_qml(DrawerPanel.qml DrawerPlaceholder.qml)
