kivo_app_sources(EntryService.h EntryService.cpp TimeTickPublisher.h TimeTickPublisher.cpp EntryExport.h EntryExport.cpp)
