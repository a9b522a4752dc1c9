# The Integrations section: its rules and store. Its view is IntegrationsAtticSection.qml one folder
# up, as every section's; the tabs' views are here.
kivo_app_sources(IntegrationsRules.h IntegrationsRules.cpp IntegrationsSectionStore.h IntegrationsSectionStore.cpp)
kivo_app_qml(IntegrationsTabButton.qml IntegrationsButton.qml IntegrationsLoadingCard.qml IntegrationsNoteCard.qml
  IntegrationsCardSlot.qml InstalledIntegrationsTab.qml CatalogIntegrationsTab.qml RegistrySearchTab.qml
  CustomIntegrationTab.qml McpServerBlock.qml)
# The Catalog and Recommended tabs' models for 2,000 entries and 500 installed integrations against a
# plain stable sort with hash lookups (with KIVO_BUILD_BENCH). Only the rules are compiled in.
kivo_benchmark_dir(app_integrations bench/integrations DEPS facade_core glue_fake Qt6::Core)
if(TARGET bench_app_integrations_tab_models_bench)
  target_sources(bench_app_integrations_tab_models_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/app/Attic/Sections/Integrations/IntegrationsRules.cpp)
  target_include_directories(bench_app_integrations_tab_models_bench PRIVATE ${PROJECT_SOURCE_DIR}/app)
  target_compile_options(bench_app_integrations_tab_models_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
