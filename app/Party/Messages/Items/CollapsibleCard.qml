import QtQuick
import Kivo

// An item card whose content (the default property) shows only while expanded: the header, then
// an Expand/Collapse button at the trailing edge, then the content. The expanded state is the
// card's own and lasts as long as the card.
PartyItemCard {
    id: card

    property string title
    property color tint: kivo.textPrimary
    property string timestampString
    // Read once, when the card is made.
    property bool isCollapsedByDefault: false
    property bool isExpanded: true
    default property alias body: bodyColumn.data

    function toggle() { isExpanded = !isExpanded }

    Component.onCompleted: isExpanded = !isCollapsedByDefault

    // Named explicitly: this card's own default property takes the caller's content.
    content: [
        PartyItemHeader {
            title: card.title
            tint: card.tint
            timestampString: card.timestampString
        },
        Item {
            objectName: "toggleRow"
            width: card.width
            implicitHeight: toggleLabel.implicitHeight + 8

            Text {
                id: toggleLabel
                objectName: "toggleButton"
                x: parent.width - 16 - implicitWidth
                text: card.isExpanded ? qsTr("Collapse") : qsTr("Expand")
                color: Qt.rgba(card.kivo.textSecondary.r, card.kivo.textSecondary.g, card.kivo.textSecondary.b, 0.8)
                font.family: "monospace"
                font.pixelSize: 10
                font.weight: Font.Medium

                TapHandler { onTapped: card.toggle() }
            }
        },
        Column {
            id: bodyColumn
            objectName: "body"
            visible: card.isExpanded
            width: card.width
            spacing: 0
        }
    ]
}
