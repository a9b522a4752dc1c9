import QtQuick
import Kivo

// The small bordered button of the setup panels: an optional symbol (or a spinner while `busy`)
// before its title. Disabled, it fades and takes no clicks.
Item {
    id: button

    property string text
    property string icon
    property bool busy: false
    signal clicked()

    readonly property var kivo: Appearance.kivo

    implicitWidth: row.implicitWidth + 20
    implicitHeight: Math.max(22, row.implicitHeight + 10)
    opacity: enabled ? (area.pressed ? 0.8 : 1) : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: button.kivo.surface
        border.width: 1
        border.color: button.kivo.border
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        HarnessSpinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.busy
            size: 10
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.busy && button.icon !== ""
            name: button.icon
            size: 10
            color: button.kivo.textPrimary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: button.kivo.textPrimary
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
