# The graph-mode LifeMap renderer: a small layer tree of its own with a painted surface, layout
# records, render metadata and the renderer interface, node and edge layers, scene assembly, the
# layer runtime and the pipeline that drives them.
kivo_app_sources(LayerModel.h LayerModel.cpp LayoutRecords.h LayoutRecords.cpp RenderMetadata.h RenderMetadata.cpp)
kivo_app_sources(GraphLayers.h GraphLayers.cpp SceneAssembly.h SceneAssembly.cpp)
kivo_app_sources(GraphLayerRuntime.h GraphLayerRuntime.cpp GraphModePipeline.h GraphModePipeline.cpp)
kivo_app_sources(LayerSurfaceItem.h LayerSurfaceItem.cpp)
# Assembly, flattening, a drag step, collisions, culling and hit tests at 5,000 nodes against the
# steps as first written (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_lifemap_graph bench/lifemap_graph DEPS kivo_app_on_core)
