import QtQuick
import QtQuick.Controls
import Kivo

// A yes-or-no switch labelled with the question. `isOn` is the card's reading of the recorded
// answer (the block's default while none is recorded); a flip hands the new position to
// `isOnWritten`, which the card records as "true" or "false".
BlockCard {
    id: view

    property string blockId
    property string question
    property bool defaultValue: false
    property bool isOn: false
    signal isOnWritten(bool value)

    readonly property var kivo: Appearance.kivo
    readonly property alias toggle: toggle

    fillOpacity: 0.3
    borderColor: undefined

    Item {
        width: parent.width
        height: Math.max(label.implicitHeight, toggle.implicitHeight)

        Text {
            id: label
            objectName: "question"
            width: parent.width - toggle.width - 12
            anchors.verticalCenter: parent.verticalCenter
            text: view.question
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.Medium
            color: view.kivo.textPrimary
        }

        // The switch shows the card's value; a click asks for the other one.
        Item {
            id: toggle
            objectName: "switch"
            readonly property bool checked: view.isOn
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 32
            implicitHeight: 18
            width: implicitWidth
            height: implicitHeight

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: toggle.checked ? view.kivo.accent : Qt.alpha(view.kivo.textTertiary, 0.45)
            }
            Rectangle {
                objectName: "knob"
                width: 14
                height: 14
                radius: 7
                y: 2
                x: toggle.checked ? toggle.width - width - 2 : 2
                color: "white"
            }
            TapHandler {
                onTapped: view.isOnWritten(!view.isOn)
            }
        }
    }
}
