kivo_app_sources(PartyModels.h PartyModels.cpp EffectiveConfig.h EffectiveConfig.cpp)
kivo_app_sources(PartyListModels.h PartyListModels.cpp PartyState.h PartyState.cpp PartyStateShared.cpp)
# The parts behind PartyState, one per concern.
kivo_app_sources(PartyStatePart.h PartyStatePart.cpp PartySessionList.h PartySessionList.cpp)
kivo_app_sources(PartyPrivateThreads.h PartyPrivateThreads.cpp PartySendPath.h PartySendPath.cpp)
kivo_app_sources(PartyLiveReplies.h PartyLiveReplies.cpp PartyRequestCards.h PartyRequestCards.cpp)
kivo_app_sources(PartySeats.h PartySeats.cpp PartyReactions.h PartyReactions.cpp)
kivo_app_sources(PartyBridge.h PartyBridge.cpp)
kivo_app_sources(SignInWaits.h SignInWaits.cpp)
# Session times are shown with the locale's own medium-date and short-time patterns.
find_package(ICU REQUIRED COMPONENTS i18n uc)
target_link_libraries(kivo_app PUBLIC ICU::i18n ICU::uc)
# Store creation (lazy against eager message reads) and message building on the real core
# (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_party bench/party DEPS kivo_app_on_core testing SQLite::SQLite3)
