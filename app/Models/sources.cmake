kivo_app_sources(TimelineEntry.h TimelineEntry.cpp)
