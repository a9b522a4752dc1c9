kivo_app_sources(EntryService.h EntryService.cpp TimeTickPublisher.h TimeTickPublisher.cpp EntryExport.h EntryExport.cpp)
# A reload of 10,000 summaries against a plain transcription of the same steps (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_entries bench/entries DEPS kivo_app_on_core)
