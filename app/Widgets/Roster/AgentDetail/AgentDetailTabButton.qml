import QtQuick
import Kivo

// One tab of the agent detail view's strip: its label, and while selected a dark plate with an
// accent bar along the bottom. The whole rectangle takes the click.
Rectangle {
    id: button

    property string tab
    property bool isSelected: false
    signal clicked()
    readonly property var kivo: Appearance.kivo

    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 20
    color: isSelected ? kivo.backgroundDark : "transparent"

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: button.tab
        font.pixelSize: 12
        font.weight: button.isSelected ? Font.DemiBold : Font.Normal
        color: button.isSelected ? button.kivo.textPrimary : button.kivo.textSecondary
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        visible: button.isSelected
        color: button.kivo.accent
    }
    TapHandler { onTapped: button.clicked() }
}
