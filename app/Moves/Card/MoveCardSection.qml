import QtQuick
import Kivo

// A section's own row on the move card: shown while its condition holds, its label (a button that
// collapses and expands it when collapsible). While it is expanded its children are the card's
// next rows; collapsed, they have no rows at all.
Column {
    id: section

    // A binding that reads the card's sections through a call passes the card's revision here as
    // well, so it is evaluated again when the card changes (the QML compiler drops a read whose
    // value is left unused, as the left side of a comma).
    function following(revision, value) { return value }

    property var block: ({})
    property MoveCardState card: null

    readonly property string blockId: block.id !== undefined ? block.id : ""
    readonly property bool collapsible: block.collapsible === true
    readonly property bool collapsed: card ? following(card.revision, card.isCollapsed(blockId)) : true
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    spacing: 12
    // Whether the condition holds (not `visible`, which also follows the parents).
    readonly property bool shown: card ? following(card.revision, card.sectionShown(blockId)) : false
    visible: shown

    Item {
        objectName: "sectionHeader"
        width: parent.width
        height: Math.max(label.implicitHeight, chevron.height)

        Row {
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                id: chevron
                objectName: "chevron"
                visible: section.collapsible
                anchors.verticalCenter: parent.verticalCenter
                name: section.collapsed ? "chevron.right" : "chevron.down"
                color: section.kivo.textSecondary
                size: 11
            }
            Text {
                id: label
                objectName: "sectionLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: section.block.label !== undefined ? section.block.label : ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: section.kivo.textSecondary
            }
        }
        TapHandler {
            enabled: section.collapsible
            onTapped: section.card.flipCollapsed(section.blockId)
        }
    }
}
