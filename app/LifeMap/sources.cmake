# The LifeMap canvas as the application drives it: the core's canvas calls with their lines, the
# frame as a QImage, and the canvas's selection and navigation reports posted on the GUI thread.
kivo_app_sources(LifeMapCanvas.h LifeMapCanvas.cpp ScreenshotCommand.h ScreenshotCommand.cpp)
# The canvas item: frames on demand, input in renderer pixels, reports as scopes, minimap capture.
kivo_app_sources(CanvasClock.h CanvasClock.cpp LifeMapCanvasView.h LifeMapCanvasView.cpp)
kivo_app_sources(GraphScope.h GraphScope.cpp)
kivo_app_sources(LifeMapViewModel.h LifeMapViewModel.cpp)
kivo_app_sources(NodeDetailCard.h NodeDetailCard.cpp)
kivo_app_sources(MinimapImage.h MinimapImage.cpp)
kivo_app_qml(BreadcrumbPill.qml LifeMapNodeDetailCard.qml LifeMapView.qml LifeMapCanvasHost.qml)
kivo_app_sources(LifeMapWidget.h LifeMapWidget.cpp)
