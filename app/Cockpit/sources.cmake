kivo_app_sources(CockpitGeometry.h CockpitGeometry.cpp WidgetCanvasState.h WidgetCanvasState.cpp
                 WidgetSnapshotCoordinator.h WidgetSnapshotCoordinator.cpp)
kivo_app_qml(CockpitRootView.qml CanvasContainer.qml WidgetCanvas.qml)
target_include_directories(kivo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
