kivo_app_sources(DrawerGeometry.h DrawerGeometry.cpp)
