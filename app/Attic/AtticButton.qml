import QtQuick
import Kivo

// A small push button of the settings sections. `emphasised` draws it in the accent colour (the
// action a block is about); otherwise it is neutral on the surface colour. Disabled, it fades and
// takes no clicks. On a light background the accent is too pale for a label: there the emphasised
// label is a darker shade of it.
Item {
    id: button

    property string text
    property bool emphasised: false
    signal clicked()

    readonly property var kivo: Appearance.kivo
    readonly property color tint: emphasised ? kivo.accent : kivo.textPrimary
    readonly property color labelColor: emphasised && !Appearance.isDark ? Qt.darker(kivo.accent, 1.7) : tint

    implicitWidth: label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 16
    opacity: enabled ? (area.pressed ? 0.8 : 1) : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.emphasised ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.12) : button.kivo.surface
        border.width: 1
        border.color: button.emphasised ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.5)
                                        : button.kivo.borderSubtle
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.Medium
        color: button.labelColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
