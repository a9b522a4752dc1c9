import QtQuick
import Kivo

// A system item: a quiet card with a "System" header and the text verbatim.
Item {
    id: view

    property var message
    property string timestampString
    property bool isHovered: false

    readonly property string systemText: !message ? ""
        : message.payload.kind === "system" ? message.payload.content : message.itemDetailText
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: card.implicitHeight + 4

    PartyItemCard {
        id: card
        y: 2
        width: view.width
        isHovered: view.isHovered
        background: Qt.rgba(view.kivo.surface.r, view.kivo.surface.g, view.kivo.surface.b, 0.1)

        PartyItemHeader {
            title: qsTr("System")
            tint: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.6)
            timestampString: view.timestampString
        }
        Text {
            objectName: "systemText"
            x: 16
            width: card.width - 32
            bottomPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: view.systemText
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.8)
            font.pixelSize: 11
            font.weight: Font.Medium
        }
    }
}
