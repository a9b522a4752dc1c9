import QtQuick
import Kivo

// An item card whose content (the default property) shows only while expanded: the header, then
// an Expand/Collapse button at the trailing edge, then the content. The expanded state is the
// card's own and lasts as long as the card.
Item {
    id: card

    property string title
    property color tint: kivo.textPrimary
    property string timestampString
    property bool isHovered: false
    property color background: "transparent"
    // A colour for the leading accent bar, or undefined for none.
    property var accent: undefined
    // Read once, when the card is made.
    property bool isCollapsedByDefault: false
    property bool isExpanded: true
    default property alias body: bodyColumn.data

    readonly property var kivo: Appearance.kivo

    function toggle() { isExpanded = !isExpanded }

    Component.onCompleted: isExpanded = !isCollapsedByDefault

    width: parent ? parent.width : implicitWidth
    implicitWidth: shell.implicitWidth
    implicitHeight: shell.implicitHeight

    PartyItemCard {
        id: shell
        width: card.width
        isHovered: card.isHovered
        background: card.background
        accent: card.accent

        PartyItemHeader {
            title: card.title
            tint: card.tint
            timestampString: card.timestampString
        }
        Item {
            objectName: "toggleRow"
            width: card.width
            implicitHeight: toggleLabel.implicitHeight + 8

            Text {
                id: toggleLabel
                objectName: "toggleButton"
                textFormat: Text.PlainText
                x: parent.width - 16 - implicitWidth
                text: card.isExpanded ? qsTr("Collapse") : qsTr("Expand")
                color: Qt.rgba(card.kivo.textSecondary.r, card.kivo.textSecondary.g, card.kivo.textSecondary.b, 0.8)
                font.family: "monospace"
                font.pixelSize: 10
                font.weight: Font.Medium

                TapHandler { onTapped: card.toggle() }
            }
        }
        Column {
            id: bodyColumn
            objectName: "body"
            visible: card.isExpanded
            width: card.width
            spacing: 0
        }
    }
}
