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
# Frame hand-off to Qt Quick at 1600 x 1000 against a plain image upload (with KIVO_BUILD_BENCH).
if(KIVO_BUILD_BENCH)
  add_executable(bench_app_lifemap_frame_handoff_bench ${PROJECT_SOURCE_DIR}/app/bench/lifemap/frame_handoff_bench.cpp)
  target_link_libraries(bench_app_lifemap_frame_handoff_bench PRIVATE kivo_app_on_core glue_testing benchmark::benchmark)
  target_compile_options(bench_app_lifemap_frame_handoff_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
