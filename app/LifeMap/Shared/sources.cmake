# The graph-mode LifeMap's geometry services: collisions over a spatial hash, viewport culling and
# hit testing.
kivo_app_sources(CollisionResolver.h CollisionResolver.cpp ViewportCuller.h ViewportCuller.cpp HitTesting.h HitTesting.cpp)
