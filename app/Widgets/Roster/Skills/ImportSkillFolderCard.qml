import QtQuick
import QtQuick.Dialogs
import Kivo

// Imports a chosen folder of skills (or a skill folder itself) into the skills folder.
ImportResultCard {
    id: card
    title: "Import Folder"
    alertTitle: "Import Skills"
    panel: KivoFolderDialog {
        place: "skillImport"
        title: "Select a folder containing skill directories."
        acceptLabel: "Import"
        onAccepted: card.importer.importSkills(selectedFolder)
    }
}
