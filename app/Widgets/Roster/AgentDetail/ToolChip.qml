import QtQuick
import Kivo

// A square integration tile. A click anywhere on it (its button included) moves it to the other
// part; it can also be dragged there, carrying its id as plain text. Without an active loadout it
// is dimmed and inert.
Item {
    id: tile

    property var tool
    property bool isEquipped: false
    property bool interactive: true
    signal tapped(string integrationId)
    readonly property var kivo: Appearance.kivo
    readonly property color secondary: kivo.textSecondary

    height: width
    opacity: interactive ? 1 : 0.6
    z: area.drag.active ? 10 : 0

    SlotOutline {
        anchors.fill: parent
        chamfer: 4
        fillColor: tile.isEquipped ? Qt.rgba(tile.kivo.accent.r, tile.kivo.accent.g, tile.kivo.accent.b, 0.1)
                                   : Qt.rgba(tile.kivo.surface.r, tile.kivo.surface.g, tile.kivo.surface.b, 0.3)
        strokeColor: tile.isEquipped ? Qt.rgba(tile.kivo.accent.r, tile.kivo.accent.g, tile.kivo.accent.b, 0.4)
                                     : Qt.rgba(tile.kivo.borderSubtle.r, tile.kivo.borderSubtle.g, tile.kivo.borderSubtle.b, 0.3)
    }
    Column {
        x: 14
        y: 12
        width: tile.width - 28
        spacing: 8
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: tile.tool.name
            clip: true
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: tile.kivo.textPrimary
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: tile.tool.description
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            font.pixelSize: 10
            color: Qt.rgba(tile.secondary.r, tile.secondary.g, tile.secondary.b, 0.7)
        }
    }
    Item {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 14
        anchors.bottomMargin: 12
        width: tile.isEquipped ? close.width : equip.implicitWidth
        height: tile.isEquipped ? close.height : equip.implicitHeight
        SymbolIcon {
            id: close
            visible: tile.isEquipped
            name: "xmark.circle.fill"
            size: 11
            color: Qt.rgba(tile.secondary.r, tile.secondary.g, tile.secondary.b, 0.65)
        }
        Text {
            id: equip
            visible: !tile.isEquipped
            text: "Equip"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: tile.interactive ? tile.kivo.accent : Qt.rgba(tile.secondary.r, tile.secondary.g, tile.secondary.b, 0.4)
        }
    }

    // What a drag carries: the tile's id as plain text.
    Item {
        id: proxy
        property string dragId: tile.tool.id
        width: tile.width
        height: tile.height
        Drag.active: area.drag.active
        Drag.keys: ["text/plain"]
        Drag.mimeData: ({ "text/plain": tile.tool.id })
        Drag.hotSpot.x: width / 2
        Drag.hotSpot.y: height / 2
        SlotOutline {
            anchors.fill: parent
            visible: area.drag.active
            chamfer: 4
            dash: 4
            strokeColor: tile.kivo.accent
        }
    }
    MouseArea {
        id: area
        objectName: "tileArea"
        anchors.fill: parent
        enabled: tile.interactive
        drag.target: proxy
        onClicked: tile.tapped(tile.tool.id)
        onReleased: {
            if (drag.active)
                proxy.Drag.drop()
            proxy.x = 0
            proxy.y = 0
        }
    }
}
