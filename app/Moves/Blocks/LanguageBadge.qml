import QtQuick
import Kivo

// A language name on an accent capsule: monospaced 9-point medium text, padded 6 by 2.
Rectangle {
    id: badge
    property string text
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.alpha(Appearance.kivo.accent, 0.15)

    Text {
        id: label
        objectName: "languageBadge"
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.family: "monospace"
        font.pixelSize: 9
        font.weight: Font.Medium
        color: Appearance.kivo.accent
    }
}
