import QtQuick
import Kivo

// One node of the timeline strip, centred on the axis at its place: a connector, a glowing dot and
// a column of the caption, the fanned cards (below the axis for stacks, above it for a pending move)
// and the count of cards not shown. Any click on a card asks the strip to open the node; the node's
// rendered width goes back to the strip, which repacks around it.
Item {
    id: node

    required property string nodeId
    required property int kind
    required property string label
    required property real centerX
    required property bool cardsBelow
    required property string colorName
    required property int hiddenCount
    required property var cards
    // The strip model (TimelineStripModel) and the axis's y.
    property var strip
    property real axisY: 0

    readonly property real side: cardsBelow ? 1 : -1
    readonly property bool hovered: boxHover.hovered || columnHover.hovered
    readonly property var kivo: Appearance.kivo
    readonly property color nodeColor: kivo[colorName]
    function fade(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // The node's box: as wide as its widest layer (the column), 55 high, centred on the axis.
    implicitWidth: Math.max(column.implicitWidth, dot.width)
    width: implicitWidth
    height: 55
    x: centerX - width / 2
    y: axisY - height / 2

    Behavior on x {
        enabled: node.strip ? node.strip.animatesPositions : false
        NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
    }

    onImplicitWidthChanged: if (strip) strip.reportWidth(nodeId, implicitWidth)
    Component.onCompleted: if (strip) strip.reportWidth(nodeId, implicitWidth)

    HoverHandler { id: boxHover }

    Rectangle {
        objectName: "connector"
        anchors.horizontalCenter: parent.horizontalCenter
        width: node.hovered ? 2 : 1
        height: 55
        y: 30 * node.side
        color: node.fade(node.nodeColor, node.hovered ? 0.6 : 0.4)
    }

    Glow {
        anchors.fill: dot
        anchors.margins: -extent
        shape: Glow.Ellipse
        color: node.fade(node.nodeColor, 0.5)
        radius: node.hovered ? 6 : 3
    }
    Rectangle {
        id: dot
        objectName: "dot"
        anchors.centerIn: parent
        width: node.hovered ? 14 : 10
        height: width
        radius: width / 2
        color: node.nodeColor
    }

    Column {
        id: column
        objectName: "column"
        anchors.horizontalCenter: parent.horizontalCenter
        // The near edge 60 from the axis, on the cards' side.
        y: node.cardsBelow ? node.height / 2 + 60 : node.height / 2 - 60 - height
        spacing: 4

        HoverHandler { id: columnHover }

        Text {
            objectName: "caption"
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: node.label
            font.family: "monospace"
            font.pixelSize: 10
            font.bold: true
            color: node.fade(node.kivo.textSecondary, 0.6)
        }

        Item {
            id: stack
            objectName: "cardStack"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: node.cards.length > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            width: implicitWidth
            height: implicitHeight

            Repeater {
                model: node.cards
                TimelineCard {
                    required property var modelData
                    required property int index
                    objectName: "card" + index
                    item: modelData
                    nodeHovered: node.hovered
                    x: modelData.offsetX
                    y: modelData.offsetY
                    z: -index
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: if (node.strip) node.strip.pick(node.nodeId)
                    }
                }
            }
        }

        Text {
            objectName: "hiddenLine"
            textFormat: Text.PlainText
            visible: node.hiddenCount > 0
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 5 * (Math.min(3, node.cards.length) - 1)
            text: qsTr("+%1 more").arg(node.hiddenCount)
            font.pixelSize: 11
            font.weight: Font.Medium
            color: node.kivo.textSecondary
        }
    }
}
