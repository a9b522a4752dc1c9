import QtQuick
import QtQuick.Dialogs
import Kivo

// Imports a prompt file, or the text files of a folder, into the prompts folder.
ImportResultCard {
    id: card
    title: "Import"
    alertTitle: "Import Prompts"
    panel: FileDialog {
        title: "Select a prompt file or folder."
        acceptLabel: "Import"
        fileMode: FileDialog.OpenFile
        onAccepted: card.importer.importPrompts(selectedFile)
    }
}
