import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kivo

// Asks before a link of an unexpected kind is opened in another program, showing the link whole.
// One per window: it answers every confirmation the link opener asks for.
Dialog {
    id: dialog
    objectName: "linkConfirmation"
    property int request: 0
    property string shown: ""

    title: qsTr("Open this link?")
    modal: true
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 40 : 480)
    standardButtons: Dialog.Open | Dialog.Cancel

    Label {
        objectName: "linkConfirmationText"
        width: parent.width
        text: dialog.shown
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
    }

    onAccepted: LinkOpener.answer(request, true)
    onRejected: LinkOpener.answer(request, false)

    Connections {
        target: LinkOpener
        function onConfirmationRequested(request, shown) {
            if (dialog.opened) {
                LinkOpener.answer(dialog.request, false)  // a newer link replaces an unanswered one
            }
            dialog.request = request
            dialog.shown = shown
            dialog.open()
        }
    }
}
