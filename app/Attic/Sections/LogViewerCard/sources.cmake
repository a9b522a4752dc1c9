# The live log viewer of the settings area: the log paths and line parse, the tail model that follows
# a file on its own thread, the text controller, and their views.
kivo_app_sources(LogLine.h LogLine.cpp LiveLogTailModel.h LiveLogTailModel.cpp
  LogTextController.h LogTextController.cpp LiveLogViewerController.h LiveLogViewerController.cpp)
target_link_libraries(kivo_app PUBLIC core_common)
kivo_app_qml(LiveLogViewer.qml SelectableLogTextView.qml CopyActionButton.qml)
