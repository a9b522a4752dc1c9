# The Compute section: the rules of endpoints, formats and provider names, the section's state and
# store. Its view is ComputeAtticSection.qml one folder up, as every section's.
kivo_app_sources(EndpointRules.h EndpointRules.cpp ComputeState.h ComputeState.cpp
  ComputeSectionStore.h ComputeSectionStore.cpp)
kivo_app_qml(CloudProvidersBlock.qml LocalEnginesBlock.qml ComputeButton.qml ComputeMonoInput.qml ComputeSegmentedPicker.qml)
# Key states of 40 cloud providers on a private keyring: one search against a lookup per account
# (with KIVO_BUILD_BENCH). Only the section's rules and the keychain store are compiled in; the
# facade links the stand-in core, which the keychain never calls.
kivo_benchmark_dir(app_compute bench/compute DEPS facade_core glue_fake core_credentials testing Qt6::Core)
if(TARGET bench_app_compute_key_states_bench)
  target_sources(bench_app_compute_key_states_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/app/Attic/Sections/Compute/ComputeState.cpp
    ${PROJECT_SOURCE_DIR}/app/Attic/Sections/Compute/EndpointRules.cpp
    ${PROJECT_SOURCE_DIR}/app/Services/Credentials/KeychainService.cpp)
  target_include_directories(bench_app_compute_key_states_bench PRIVATE ${PROJECT_SOURCE_DIR}/app)
  target_compile_options(bench_app_compute_key_states_bench PRIVATE ${KIVO_WARNINGS} -fPIC)
endif()
