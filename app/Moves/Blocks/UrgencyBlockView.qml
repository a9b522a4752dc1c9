import QtQuick
import Kivo

// An urgency level: its symbol in a tinted square, its label and an optional message beside it.
BlockCard {
    id: view

    property string level: "low"
    property var message: undefined

    readonly property var look: DisplayBlocks.urgencyLook(level)
    readonly property color levelColor: DisplayBlocks.tone(look.color, Appearance.isDark)
    readonly property bool hasMessage: message !== undefined && message !== null

    fill: levelColor
    fillOpacity: 0.05
    borderColor: levelColor
    borderOpacity: 0.3

    Item {
        width: parent.width
        height: Math.max(square.height, texts.implicitHeight)

        Rectangle {
            id: square
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 6
            color: Qt.alpha(view.levelColor, 0.15)
            SymbolIcon {
                objectName: "symbol"
                anchors.centerIn: parent
                name: view.look.symbol
                color: view.levelColor
                size: 16
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: square.width + 12
            width: parent.width - x
            spacing: 2
            Text {
                objectName: "label"
                textFormat: Text.PlainText
                width: parent.width
                text: view.look.label
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: view.levelColor
            }
            Text {
                objectName: "message"
                visible: view.hasMessage
                width: parent.width
                text: view.hasMessage ? view.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Appearance.kivo.textSecondary
            }
        }
    }
}
