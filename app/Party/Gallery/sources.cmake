# The party's role gallery: the card of one seated agent.
kivo_app_qml(AgentCard.qml)
# 200 agent badges with their own avatar files: first frame and the frame after a publish.
kivo_benchmark_dir(app_party_gallery bench/party_gallery DEPS kivo_appplugin kivo_app_on_core)
kivo_app_sources(RoleGalleryRules.h RoleGalleryRules.cpp RoleGalleryLogic.h RoleGalleryLogic.cpp SessionWorkingFolder.h SessionWorkingFolder.cpp)
kivo_app_qml(RoleGallery.qml AgentPickerPopover.qml AddAgentTile.qml)
