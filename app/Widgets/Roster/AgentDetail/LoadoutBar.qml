import QtQuick
import Kivo

// The strip under the agent detail header: the active loadout's name with the loadout menu and
// the create, duplicate and delete buttons.
Rectangle {
    id: bar

    property var agent
    property var backend: null
    readonly property alias controller: loadouts
    readonly property alias picker: picker
    readonly property var kivo: Appearance.kivo
    property real edgeOpacity: hover.hovered ? 0.3 : 0.15

    implicitHeight: picker.implicitHeight + 20
    color: kivo.backgroundLight

    LoadoutBarController {
        id: loadouts
        agent: bar.agent
        backend: bar.backend
    }
    HoverHandler { id: hover }

    Behavior on edgeOpacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

    Rectangle {
        width: parent.width
        height: 1
        color: Qt.rgba(bar.kivo.accent.r, bar.kivo.accent.g, bar.kivo.accent.b, bar.edgeOpacity)
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(bar.kivo.accent.r, bar.kivo.accent.g, bar.kivo.accent.b, bar.edgeOpacity)
    }
    LoadoutPicker {
        id: picker
        x: 32
        anchors.verticalCenter: parent.verticalCenter
        controller: loadouts
    }
}
