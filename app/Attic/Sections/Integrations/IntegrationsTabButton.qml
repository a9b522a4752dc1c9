import QtQuick
import Kivo

// One tab of the Integrations section's tab bar: its title, darker and underlined in the accent
// while selected.
Item {
    id: button

    property string tab
    property bool isSelected: false
    signal clicked()
    readonly property var kivo: Appearance.kivo

    objectName: "tab_" + tab
    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 20
    Accessible.role: Accessible.PageTab
    Accessible.name: tab

    Rectangle {
        anchors.fill: parent
        color: button.isSelected ? button.kivo.backgroundDark : "transparent"
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.tab
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: button.isSelected ? Font.DemiBold : Font.Normal
        color: button.isSelected ? button.kivo.textPrimary : button.kivo.textSecondary
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        color: button.isSelected ? button.kivo.accent : "transparent"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
