# What the settings frame and the General section know of software updates, and the updater itself.
kivo_app_sources(LiveChannelUpdaterDelegate.h LiveChannelUpdaterDelegate.cpp UpdateConfig.h UpdateConfig.cpp
  UpdateInstaller.h UpdateInstaller.cpp ReleaseHistory.h ReleaseHistory.cpp SoftwareUpdater.h SoftwareUpdater.cpp)
