import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kivo

// A modal alert inside the window: a message, an explanation and its buttons (the first one is the
// default). `style`: 0 warning, 1 informational, 2 critical. Answers the index of the pressed button.
Popup {
    id: alert

    property int style: 1
    property string message
    property string informativeText
    property var buttons: []
    signal answered(int button)

    readonly property var kivo: Appearance.kivo
    readonly property color tint: style === 2 ? kivo.error : style === 0 ? kivo.accent : kivo.info

    function ask(style, message, informativeText, buttons) {
        alert.style = style
        alert.message = message
        alert.informativeText = informativeText
        alert.buttons = buttons.length > 0 ? buttons : ["OK"]
        open()
    }

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: T.Overlay.overlay
    width: 360
    padding: 20
    background: Rectangle {
        radius: 10
        color: alert.kivo.backgroundLight
        border.width: 1
        border.color: alert.kivo.borderSubtle
    }

    contentItem: Column {
        spacing: 12
        Row {
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: alert.tint
            }
            Text {
                text: alert.message
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: alert.kivo.textPrimary
            }
        }
        Text {
            width: parent.width
            text: alert.informativeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: alert.kivo.textSecondary
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            layoutDirection: Qt.RightToLeft
            Repeater {
                model: alert.buttons
                AtticButton {
                    required property string modelData
                    required property int index
                    text: modelData
                    emphasised: index === 0
                    onClicked: {
                        alert.close()
                        alert.answered(index)
                    }
                }
            }
        }
    }
}
