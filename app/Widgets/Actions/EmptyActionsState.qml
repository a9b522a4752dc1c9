import QtQuick
import Kivo

// Shown when the store has loaded and there are no actions at all.
Item {
    readonly property var kivo: Appearance.kivo
    Column {
        anchors.centerIn: parent
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No actions yet")
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: kivo.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Create an action node to start planning.")
            font.pixelSize: 14
            color: kivo.textSecondary
        }
    }
}
