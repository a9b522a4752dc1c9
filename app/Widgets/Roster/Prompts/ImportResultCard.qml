import QtQuick
import QtQuick.Dialogs
import Kivo

// An action card that asks for a file or folder, imports it on a worker, and shows the outcome in
// an alert; a cancelled panel shows nothing.
ActionCard {
    id: card

    symbol: "folder.badge.plus"
    property string alertTitle
    property string resultMessage
    property bool showResultAlert: false
    // The panel: a FileDialog or a FolderDialog the card opens.
    property var panel
    readonly property LibraryImport importer: LibraryImport {
        onFinished: message => {
            card.resultMessage = message
            card.showResultAlert = true
        }
    }

    onClicked: if (!importer.busy) panel.open()

    LibraryAlert {
        objectName: "resultAlert"
        visible: card.showResultAlert
        anchors { left: parent.left; top: parent.bottom; topMargin: 4 }
        z: 2
        title: card.alertTitle
        message: card.resultMessage
        onCancelled: card.showResultAlert = false
    }
}
