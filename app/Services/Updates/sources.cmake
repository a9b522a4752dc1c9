# What the settings frame and the General section know of software updates.
kivo_app_sources(LiveChannelUpdaterDelegate.h LiveChannelUpdaterDelegate.cpp)
