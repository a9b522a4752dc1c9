kivo_app_sources(CockpitGeometry.h CockpitGeometry.cpp WidgetCanvasState.h WidgetCanvasState.cpp
                 WidgetSnapshotCoordinator.h WidgetSnapshotCoordinator.cpp)
kivo_app_qml(CockpitRootView.qml CanvasContainer.qml WidgetCanvas.qml)
target_include_directories(kivo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The cockpit's frame time against an empty window and plain rectangles (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_cockpit bench/cockpit DEPS kivo_appplugin kivo_app_on_core)
if(TARGET bench_app_cockpit_cockpit_frame_bench)
  target_compile_options(bench_app_cockpit_cockpit_frame_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
