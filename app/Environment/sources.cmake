kivo_app_sources(HUDSafeInsets.h HUDSafeInsets.cpp AppSingleton.h PoolTask.h SectionClock.h SectionClock.cpp)
