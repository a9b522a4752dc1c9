import QtQuick
import Kivo

// An item of a kind this version does not know, in yellow: its raw type and, when there is one,
// its text verbatim in a block that scrolls both ways (at most 220 high).
Item {
    id: view

    property var message
    property string timestampString
    property bool isHovered: false

    readonly property bool unknownPayload: !!message && message.payload.kind === "unknown"
    readonly property string rawType: !message ? "" : unknownPayload ? message.payload.rawType : message.itemType
    readonly property string detailText: !message ? "" : unknownPayload ? message.payload.content : message.itemDetailText
    readonly property color yellow: "#ffcc00"
    readonly property var kivo: Appearance.kivo

    function tinted(opacity) { return Qt.rgba(yellow.r, yellow.g, yellow.b, opacity) }

    width: parent ? parent.width : implicitWidth
    implicitHeight: card.implicitHeight

    PartyItemCard {
        id: card
        width: view.width
        isHovered: view.isHovered
        background: view.tinted(0.09)
        accent: view.tinted(0.78)

        PartyItemHeader {
            title: qsTr("Unknown Item")
            tint: view.tinted(0.85)
            timestampString: view.timestampString
        }
        Text {
            objectName: "rawType"
            x: 16
            width: card.width - 32
            bottomPadding: view.detailText.length > 0 ? 8 : 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: view.rawType
            color: view.kivo.textPrimary
            font.family: "monospace"
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Item {
            objectName: "detail"
            visible: view.detailText.length > 0
            width: card.width
            implicitHeight: detail.implicitHeight + 12
            PartyRawTextBlock {
                id: detail
                x: 16
                width: parent.width - 32
                text: view.detailText
                maxHeight: 220
                textColor: view.kivo.textSecondary
            }
        }
    }

    // The yellow outline over the card's own border, stronger while hovered.
    Rectangle {
        objectName: "outline"
        readonly property real lineWidth: view.isHovered ? 1.4 : 1.1
        anchors.fill: card
        anchors.margins: -lineWidth / 2
        radius: 8 + lineWidth / 2
        color: "transparent"
        border.width: lineWidth
        border.color: view.tinted(view.isHovered ? 0.88 : 0.62)
    }
}
