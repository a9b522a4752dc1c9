# The timeline's layout: day groups, nodes and their packing (pure C++ over the move and entry
# records), and the calendar days the detail overlays list.
kivo_app_sources(TimelineDays.h TimelineDays.cpp TimelineLayout.h TimelineLayout.cpp)
# What a pick on the strip opens, through the move and entry services.
kivo_app_sources(TimelineActions.h TimelineActions.cpp)
# The layout caches next to the view: rebuilt on data changes, measured widths and midnight.
kivo_app_sources(TimelineLayoutState.h TimelineLayoutState.cpp)
# Regroup and pack of a large history against a plain transcription (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_timeline bench/timeline DEPS kivo_app_on_core)
# One node's cards and click routing, and the strip's list of nodes near the visible range for QML.
kivo_app_sources(TimelineNodeItems.h TimelineNodeItems.cpp TimelineStripModel.h TimelineStripModel.cpp)
# The one-line Markdown preview of a card (Qt's Text cannot elide rich text).
kivo_app_sources(MarkdownLine.h MarkdownLine.cpp)
