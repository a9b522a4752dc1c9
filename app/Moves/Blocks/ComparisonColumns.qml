import QtQuick
import Kivo

// Two texts side by side in equal halves, split by a 1-point divider; each column has a title
// (with an optional coloured dot) above its text, which wraps without limit. The shorter column
// is centred vertically beside the taller one.
Item {
    id: row

    property string leftTitle
    property string leftText
    property var leftDot: undefined
    property string rightTitle
    property string rightText
    property var rightDot: undefined

    readonly property var kivo: Appearance.kivo
    readonly property real columnWidth: Math.max(0, (width - 1) / 2)

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(left.implicitHeight, right.implicitHeight)

    component Side: Column {
        id: side
        property string title
        property string text
        property var dot
        x: 12
        width: row.columnWidth - 24
        spacing: 8
        topPadding: 12
        bottomPadding: 12

        Row {
            spacing: 6
            Rectangle {
                visible: side.dot !== undefined
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: side.dot !== undefined ? side.dot : "transparent"
            }
            Text {
                objectName: "columnTitle"
                text: side.title
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: row.kivo.textSecondary
            }
        }
        Text {
            objectName: "columnText"
            width: parent.width
            text: side.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: row.kivo.textPrimary
        }
    }

    Side {
        id: left
        objectName: "leftColumn"
        anchors.verticalCenter: parent.verticalCenter
        title: row.leftTitle
        text: row.leftText
        dot: row.leftDot
    }
    Rectangle {
        objectName: "divider"
        x: row.columnWidth
        width: 1
        height: row.height
        color: Qt.alpha(row.kivo.border, 0.5)
    }
    Side {
        id: right
        objectName: "rightColumn"
        x: row.columnWidth + 1 + 12
        anchors.verticalCenter: parent.verticalCenter
        title: row.rightTitle
        text: row.rightText
        dot: row.rightDot
    }
}
