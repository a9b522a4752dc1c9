import QtQuick
import Kivo

// A command's output exactly as received, green on near-black, unwrapped, scrolling sideways.
MonoScrollArea {
    property string content
    text: content
    fontSize: 11
    textColor: Qt.alpha(MoveBlocks.statusColors(Appearance.isDark).green, 0.9)
    backgroundOpacity: 0.8
}
