import QtQuick
import Kivo

// How far something has come: a label and the percentage, a bar, and a counter when a maximum is
// given. A change of value is not animated.
BlockCard {
    id: view

    property real value: 0
    property var max: undefined
    property var label: undefined

    readonly property var look: DisplayBlocks.progressLook(value, max)
    readonly property bool hasLabel: label !== undefined && label !== null
    readonly property var kivo: Appearance.kivo

    spacing: 8

    Item {
        width: parent.width
        height: Math.max(labelText.implicitHeight, percent.implicitHeight)
        Text {
            id: labelText
            objectName: "label"
            visible: view.hasLabel
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - percent.implicitWidth - 8)
            text: view.hasLabel ? view.label : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: view.kivo.textPrimary
        }
        Text {
            id: percent
            objectName: "percent"
            textFormat: Text.PlainText
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: view.look.percentText
            font.family: "monospace"
            font.pixelSize: 12
            color: view.kivo.accent
        }
    }

    Rectangle {
        objectName: "track"
        width: parent.width
        height: 6
        radius: 4
        color: Qt.alpha(view.kivo.surface, 0.5)
        Rectangle {
            objectName: "bar"
            width: parent.width * view.look.fraction
            height: parent.height
            radius: 4
            color: view.look.complete ? view.kivo.success : view.kivo.accent
        }
    }

    Text {
        objectName: "counter"
        textFormat: Text.PlainText
        visible: view.look.counter !== undefined
        width: parent.width
        text: view.look.counter !== undefined ? view.look.counter : ""
        elide: Text.ElideRight
        font.pixelSize: 10
        color: view.kivo.textSecondary
    }
}
