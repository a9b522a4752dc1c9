# Registry icons: one shared cache of decoded icons fetched through the screened fetch, the painted
# image of a card's icon, and the icon view with its placeholder.
kivo_app_sources(RegistryIconCache.h RegistryIconCache.cpp RegistryIconImage.h RegistryIconImage.cpp)
kivo_app_qml(RegistryIcon.qml)
