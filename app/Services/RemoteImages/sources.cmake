# Web pictures fetched through the screened fetch and decoded under a memory limit (the move
# blocks' pictures and the registry icons).
kivo_app_sources(ScreenedImage.h ScreenedImage.cpp)
