import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kivo

// An action card that asks for a file or folder, imports it on a worker, and shows the outcome in
// an alert; a cancelled panel shows nothing. An import that needs the user's word first (the home
// folder, a great many files) asks in an alert of its own before anything is copied. With a folder panel besides the file panel, a click
// first asks which of the two to choose (no dialog of the desktop picks both).
ActionCard {
    id: card

    symbol: "folder.badge.plus"
    property string alertTitle
    property string resultMessage
    property bool showResultAlert: false
    property string questionMessage
    property bool showQuestionAlert: false
    // The panel: a KivoFileDialog or a KivoFolderDialog the card opens; `folderPanel`, when given,
    // the KivoFolderDialog offered beside the file panel.
    property var panel
    property var folderPanel: null
    readonly property LibraryImport importer: LibraryImport {
        onFinished: message => {
            card.resultMessage = message
            card.showResultAlert = true
        }
        onQuestionAsked: question => {
            card.questionMessage = question
            card.showQuestionAlert = true
        }
    }

    onClicked: {
        if (importer.busy)
            return
        if (folderPanel)
            kindMenu.popup(card, 12, card.height - 8)
        else
            panel.show()
    }

    LibraryLook { id: menuLook }
    Menu {
        id: kindMenu
        objectName: "importKindMenu"
        component KindItem: MenuItem {
            id: kindItem
            contentItem: Text {
                textFormat: Text.PlainText
                text: kindItem.text
                font { family: menuLook.face; pixelSize: 12 }
                color: menuLook.kivo.textPrimary
            }
            background: Rectangle { color: kindItem.highlighted ? menuLook.tone(menuLook.kivo.accent, 0.15) : "transparent" }
        }
        background: Rectangle {
            implicitWidth: 180
            color: menuLook.kivo.backgroundDark
            border.color: menuLook.tone(menuLook.kivo.borderSubtle, 0.6)
        }
        KindItem {
            objectName: "importFileItem"
            text: "A File…"
            onTriggered: card.panel.show()
        }
        KindItem {
            objectName: "importFolderItem"
            text: "A Folder…"
            onTriggered: card.folderPanel.show()
        }
    }

    LibraryAlert {
        objectName: "resultAlert"
        visible: card.showResultAlert
        anchors { left: parent.left; top: parent.bottom; topMargin: 4 }
        z: 2
        title: card.alertTitle
        message: card.resultMessage
        onCancelled: card.showResultAlert = false
    }

    LibraryAlert {
        objectName: "questionAlert"
        visible: card.showQuestionAlert
        anchors { left: parent.left; top: parent.bottom; topMargin: 4 }
        z: 2
        title: card.alertTitle
        message: card.questionMessage
        cancelText: "Cancel"
        destructiveText: "Import"
        onCancelled: {
            card.showQuestionAlert = false
            card.importer.answer(false)
        }
        onConfirmed: {
            card.showQuestionAlert = false
            card.importer.answer(true)
        }
    }
}
