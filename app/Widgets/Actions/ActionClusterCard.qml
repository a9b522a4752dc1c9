import QtQuick
import Kivo

// One cluster as a 300 x 300 card: its title, its actions as rows that scroll inside the card,
// and its progress at the bottom.
Item {
    id: card

    property var cluster: ({})
    signal selectAction(var node)

    readonly property var kivo: Appearance.kivo
    readonly property bool isHovered: hover.hovered
    function tint(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    width: 300
    height: 300

    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 14
        fillColor: card.isHovered ? card.tint(card.kivo.surfaceHover, 0.92) : card.tint(card.kivo.surface, 0.78)
        strokeColor: card.isHovered ? card.tint(card.kivo.accent, 0.45) : card.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    HoverHandler { id: hover }

    Text {
        id: title
        x: 16
        y: 16
        width: parent.width - 32
        text: card.cluster.title !== undefined ? card.cluster.title : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 19
        font.bold: true
        color: card.kivo.textPrimary
    }

    ListView {
        id: rows
        objectName: "clusterRows"
        x: 16
        y: title.y + title.height + 14
        width: parent.width - 32
        height: progress.y - 14 - y
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        footer: Item { height: 10 }
        model: card.cluster.actions !== undefined ? card.cluster.actions : []
        delegate: Item {
            id: row
            required property var modelData
            objectName: "actionRow"
            readonly property var status: ActionsViews.status(modelData)
            width: Math.min(label.implicitWidth + 16, rows.width)
            height: label.implicitHeight + 14
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: card.tint(card.kivo.backgroundDark, 0.45)
                border.width: 1
                border.color: card.tint(card.kivo.borderSubtle, 0.55)
            }
            Row {
                id: label
                x: 8
                y: 7
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: card.tint(card.kivo[row.status.color], row.status.opacity)
                }
                Text {
                    id: name
                    width: Math.min(implicitWidth, rows.width - 16 - 15)
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: card.kivo.textPrimary
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: card.selectAction(row.modelData)
            }
        }
    }

    ClusterProgressIndicator {
        id: progress
        objectName: "progress"
        x: 16
        y: parent.height - 16 - height
        width: parent.width - 32
        completedCount: card.cluster.completedCount !== undefined ? card.cluster.completedCount : 0
        inProgressCount: card.cluster.inProgressCount !== undefined ? card.cluster.inProgressCount : 0
        notStartedCount: card.cluster.notStartedCount !== undefined ? card.cluster.notStartedCount : 0
    }
}
