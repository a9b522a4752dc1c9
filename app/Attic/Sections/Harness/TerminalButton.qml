import QtQuick
import Kivo

// One installed terminal in the Harness section: the terminal symbol and its name, tinted and
// outlined in the accent colour when it is the chosen one.
Item {
    id: button

    property string displayName
    property bool isSelected: false
    signal clicked()

    readonly property var kivo: Appearance.kivo
    readonly property color tint: isSelected ? kivo.accent : kivo.textSecondary

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.RadioButton
    Accessible.name: displayName

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.isSelected ? Qt.rgba(button.kivo.accent.r, button.kivo.accent.g, button.kivo.accent.b, 0.12)
                                 : button.kivo.surface
        border.width: 1
        border.color: button.isSelected ? Qt.rgba(button.kivo.accent.r, button.kivo.accent.g, button.kivo.accent.b, 0.5)
                                        : button.kivo.borderSubtle
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "terminal"
            size: 12
            color: button.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.displayName
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: button.tint
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
