import QtQuick
import Kivo

// The message the move asks the user to confirm, centred on an accent-edged card. It offers no
// control and records nothing; the two labels name a recorded answer elsewhere.
BlockCard {
    id: view

    property string blockId
    property string message
    property var confirmLabel: undefined
    property var cancelLabel: undefined

    padding: 16
    fillOpacity: 0.5
    borderColor: Appearance.kivo.accent
    borderOpacity: 0.3

    Text {
        objectName: "message"
        width: parent.width
        height: text.length > 0 ? implicitHeight : 0
        horizontalAlignment: Text.AlignHCenter
        text: view.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        font.weight: Font.Medium
        color: Appearance.kivo.textPrimary
    }
}
