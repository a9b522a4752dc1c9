# The microphones of the voice block (QMediaDevices); its view is VoiceAtticContent.qml one folder up.
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia)
target_link_libraries(kivo_app PUBLIC Qt6::Multimedia)
kivo_app_sources(VoiceInputDevices.h VoiceInputDevices.cpp)
