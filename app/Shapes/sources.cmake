kivo_app_sources(Shapes.h Shapes.cpp CockpitShape.h CockpitShape.cpp)
