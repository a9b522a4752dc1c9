import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The boxed one-line field of the setup panels (a pasted code, an API key, a port); `secret` hides
// what is typed. Enter submits.
Rectangle {
    id: box

    property alias text: field.text
    property string placeholder
    property bool secret: false
    property bool monospaced: true
    signal submitted()
    readonly property var kivo: Appearance.kivo

    implicitWidth: 200
    implicitHeight: field.implicitHeight + 4
    radius: 4
    color: kivo.backgroundDark
    border.width: 1
    border.color: field.activeFocus ? kivo.border : kivo.borderSubtle

    TextField {
        id: field
        objectName: box.objectName + "Input"
        anchors.fill: parent
        leftPadding: 8
        rightPadding: 8
        background: null
        font.family: box.monospaced ? "DejaVu Sans Mono" : font.family
        font.pixelSize: 11
        color: box.kivo.textPrimary
        echoMode: box.secret ? TextInput.Password : TextInput.Normal
        placeholderText: box.placeholder
        placeholderTextColor: box.kivo.textTertiary
        onAccepted: box.submitted()
    }
}
