import QtQuick
import Kivo

// One section in the settings sidebar: its symbol and title; the selected one stands out in the
// primary text colour on an accent wash. The whole row takes the click.
Item {
    id: row

    property string section
    property bool isSelected: false
    signal action()

    readonly property var kivo: Appearance.kivo
    readonly property color foreground: isSelected ? kivo.textPrimary : kivo.textSecondary

    implicitWidth: 16 + 20 + 10 + title.implicitWidth + 16
    implicitHeight: Math.max(title.implicitHeight, 20) + 16
    Accessible.role: Accessible.Button
    Accessible.name: section

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 6
        color: row.isSelected ? Qt.rgba(row.kivo.accent.r, row.kivo.accent.g, row.kivo.accent.b, 0.15) : "transparent"
    }
    Item {
        id: iconFrame
        x: 16
        width: 20
        height: parent.height
        SymbolIcon {
            anchors.centerIn: parent
            name: AtticSections.icon(row.section)
            size: 14
            color: row.foreground
        }
    }
    Text {
        id: title
        anchors.left: iconFrame.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: row.section
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 13
        font.weight: row.isSelected ? Font.DemiBold : Font.Normal
        color: row.foreground
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.action()
    }
}
