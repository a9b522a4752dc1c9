import QtQuick
import Kivo

// A small plain button of the integration card's settings: an 11 pt medium title on a rounded
// rectangle, in the surface colours or, with `destructive`, in red. An inactive button still takes
// its taps (doing nothing), so a tap on it never reaches the card underneath.
Rectangle {
    id: button

    property string title
    property bool destructive: false
    property bool active: true
    signal clicked()
    readonly property var kivo: Appearance.kivo
    readonly property color red: "#ff3b30"

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 10
    radius: 5
    color: destructive ? Qt.rgba(red.r, red.g, red.b, active ? 0.08 : 0.03) : kivo.surface
    border.width: 1
    border.color: destructive ? Qt.rgba(red.r, red.g, red.b, active ? 0.25 : 0.1)
                              : Qt.rgba(kivo.borderSubtle.r, kivo.borderSubtle.g, kivo.borderSubtle.b, active ? 1 : 0.5)
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: button.title
        font.pixelSize: 11
        font.weight: Font.Medium
        color: button.destructive ? Qt.rgba(button.red.r, button.red.g, button.red.b, button.active ? 0.7 : 0.25)
             : button.active ? button.kivo.textPrimary
             : Qt.rgba(button.kivo.textSecondary.r, button.kivo.textSecondary.g, button.kivo.textSecondary.b, 0.4)
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (button.active) button.clicked()
    }
}
