import QtQuick
import Kivo

// One ranked action in the corner view: a status diamond sized by its leverage and its name,
// weighted by the same ratio. Pressing it opens the node's detail in the cockpit.
Item {
    id: row

    property var node: ({})
    property real leverageScore: 0
    property real diamondSide: 3
    property string weight: "regular"

    readonly property var kivo: Appearance.kivo
    readonly property var status: ActionsViews.status(node)
    readonly property bool isHovered: hover.hovered

    implicitWidth: content.implicitWidth + 12
    implicitHeight: content.implicitHeight + 12

    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 6
        fillColor: row.isHovered ? Qt.rgba(row.kivo.accent.r, row.kivo.accent.g, row.kivo.accent.b, 0.05) : "transparent"
        strokeWidth: 0
    }
    HoverHandler { id: hover }

    Row {
        id: content
        x: 6
        y: 6
        width: row.width - 12
        spacing: 8
        Item {
            width: 9
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                objectName: "diamond"
                anchors.centerIn: parent
                width: row.diamondSide
                height: row.diamondSide
                rotation: 45
                antialiasing: true
                color: {
                    const c = row.kivo[row.status.color]
                    return Qt.rgba(c.r, c.g, c.b, row.status.opacity)
                }
            }
        }
        Text {
            objectName: "name"
            width: Math.min(implicitWidth, content.width - 17)
            text: row.node.name !== undefined ? row.node.name : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 10
            font.weight: row.weight === "bold" ? Font.Bold : row.weight === "semibold" ? Font.DemiBold : Font.Normal
            color: row.kivo.textPrimary
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: ActionsViews.openNode(row.node)
    }
}
