import QtQuick
import QtQuick.Dialogs
import Kivo

// Imports a chosen prompt file, or the text files of a chosen folder, into the prompts folder.
ImportResultCard {
    id: card
    title: "Import"
    alertTitle: "Import Prompts"
    panel: KivoFileDialog {
        place: "promptImport"
        title: "Select a prompt file or folder."
        acceptLabel: "Import"
        fileMode: FileDialog.OpenFile
        onAccepted: card.importer.importPrompts(selectedFile)
    }
    folderPanel: KivoFolderDialog {
        place: "promptImport"
        title: "Select a prompt file or folder."
        acceptLabel: "Import"
        onAccepted: card.importer.importPrompts(selectedFolder)
    }
}
