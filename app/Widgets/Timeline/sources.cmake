# The Timeline widget: the strip (axis, today marker, nodes and their cards), its centre and corner
# views, and their place in the widget catalogue.
kivo_app_qml(TodayMarker.qml TimelineCard.qml TimelineNode.qml TimelineView.qml TimelineFullView.qml
  TimelineMiniView.qml)
kivo_app_sources(TimelineWidget.h TimelineWidget.cpp)
