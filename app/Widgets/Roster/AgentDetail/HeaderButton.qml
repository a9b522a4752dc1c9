import QtQuick
import Kivo

// A plain button of the agent detail header: its content on a small chamfered panel.
Item {
    id: button

    default property alias content: holder.data
    property real horizontalPadding: 12
    property real verticalPadding: 8
    signal clicked()
    readonly property var kivo: Appearance.kivo

    implicitWidth: holder.childrenRect.width + 2 * horizontalPadding
    implicitHeight: holder.childrenRect.height + 2 * verticalPadding

    SlotOutline {
        anchors.fill: parent
        chamfer: 6
        fillColor: Qt.rgba(button.kivo.surface.r, button.kivo.surface.g, button.kivo.surface.b, 0.5)
        strokeColor: button.kivo.borderSubtle
    }
    Item {
        id: holder
        x: button.horizontalPadding
        y: button.verticalPadding
        width: childrenRect.width
        height: childrenRect.height
    }
    TapHandler { onTapped: button.clicked() }
}
