kivo_app_sources(PartyModels.h PartyModels.cpp EffectiveConfig.h EffectiveConfig.cpp)
# Session times are shown with the locale's own medium-date and short-time patterns.
find_package(ICU REQUIRED COMPONENTS i18n uc)
target_link_libraries(kivo_app PUBLIC ICU::i18n ICU::uc)
