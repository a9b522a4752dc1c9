import QtQuick
import Kivo

// A capsule with a short text: a tag chip (9 pt medium on the dark background) or, with `accent`,
// a badge in the accent colour.
Rectangle {
    id: chip

    property string text
    property bool accent: false
    property int pointSize: 9
    property bool monospaced: false
    readonly property var kivo: Appearance.kivo

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: accent ? Qt.rgba(kivo.accent.r, kivo.accent.g, kivo.accent.b, 0.12) : kivo.backgroundDark
    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        textFormat: Text.PlainText
        font.pixelSize: chip.pointSize
        font.weight: chip.accent ? Font.DemiBold : Font.Medium
        font.family: chip.monospaced ? "DejaVu Sans Mono" : Qt.application.font.family
        color: chip.accent ? chip.kivo.accent : chip.kivo.textSecondary
    }
}
