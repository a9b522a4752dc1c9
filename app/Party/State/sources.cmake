kivo_app_sources(PartyModels.h PartyModels.cpp EffectiveConfig.h EffectiveConfig.cpp)
kivo_app_sources(PartyListModels.h PartyListModels.cpp PartyState.h PartyState.cpp PartyStateShared.cpp)
kivo_app_sources(PartyBridge.h PartyBridge.cpp)
kivo_app_sources(SignInWaits.h SignInWaits.cpp)
# Session times are shown with the locale's own medium-date and short-time patterns.
find_package(ICU REQUIRED COMPONENTS i18n uc)
target_link_libraries(kivo_app PUBLIC ICU::i18n ICU::uc)
# Store creation (lazy against eager message reads) and message building on the real core
# (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_party bench/party DEPS kivo_app_on_core testing SQLite::SQLite3)
