import QtQuick
import Kivo

// A plain, borderless button showing one symbol.
Item {
    id: button
    property alias name: icon.name
    property alias color: icon.color
    property real size: 10
    signal clicked()

    implicitWidth: size + 4
    implicitHeight: size + 4

    SymbolIcon {
        id: icon
        anchors.centerIn: parent
        size: button.size
    }
    TapHandler {
        onTapped: button.clicked()
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
