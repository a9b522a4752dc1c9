# Reactions under chat messages and the emoji picker behind "React".
kivo_app_sources(Reactions.h Reactions.cpp EmojiPicker.h EmojiPicker.cpp)
kivo_app_qml(ReactionPill.qml ReactionGutter.qml EmojiPickerCaptureField.qml EmojiPickerPopup.qml)
