import QtQuick
import Kivo

// A copy button of the log viewer: reads "Copied" for a while after a copy, fading between its two
// captions. `isAccent` draws it in the accent colour, otherwise neutral on the surface colour.
Item {
    id: button

    property string title
    property bool isAccent: false
    property bool isCopied: false
    signal clicked()

    readonly property var kivo: Appearance.kivo
    readonly property color tint: isAccent ? kivo.accent : kivo.textPrimary
    // The accent is too pale for a label on a light background: a darker shade of it there.
    readonly property color labelColor: isAccent && !Appearance.isDark ? Qt.darker(kivo.accent, 1.7) : tint

    implicitWidth: Math.max(titleLabel.implicitWidth, copiedLabel.implicitWidth) + 20
    implicitHeight: titleLabel.implicitHeight + 12
    opacity: area.pressed ? 0.8 : 1
    Accessible.role: Accessible.Button
    Accessible.name: isCopied ? "Copied" : title

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.isAccent ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.12) : button.kivo.surface
        border.width: 1
        border.color: button.isAccent ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.5)
                                      : button.kivo.borderSubtle
    }
    Text {
        id: titleLabel
        anchors.centerIn: parent
        text: button.title
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: button.labelColor
        opacity: button.isCopied ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }
    Text {
        id: copiedLabel
        objectName: "copiedLabel"
        anchors.centerIn: parent
        text: "Copied"
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: button.labelColor
        opacity: button.isCopied ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
