kivo_app_sources(PaletteColors.h PaletteColors.cpp Appearance.h Appearance.cpp AccentColor.h AccentColor.cpp)
