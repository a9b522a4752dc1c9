import QtQuick
import Kivo

// One harness in the section's tab strip: a dot (green when the harness has a stored path to a
// program) and its name; the selected tab sits on the dark background with an accent bar under it.
Item {
    id: tab

    property var harness: ({})
    property bool isSelected: false
    property bool isConfigured: false
    signal clicked()

    readonly property var kivo: Appearance.kivo

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 20
    Accessible.role: Accessible.PageTab
    Accessible.name: harness.name || ""

    Rectangle {
        anchors.fill: parent
        color: tab.isSelected ? tab.kivo.backgroundDark : "transparent"
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: tab.isConfigured ? tab.kivo.success
                                    : Qt.rgba(tab.kivo.textSecondary.r, tab.kivo.textSecondary.g, tab.kivo.textSecondary.b, 0.3)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.harness.name || ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: tab.isSelected ? Font.DemiBold : Font.Normal
            color: tab.isSelected ? tab.kivo.textPrimary : tab.kivo.textSecondary
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        color: tab.isSelected ? tab.kivo.accent : "transparent"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tab.clicked()
    }
}
