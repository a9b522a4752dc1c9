import QtQuick
import QtQuick.Dialogs
import Kivo

// A file dialog that opens in the user's home folder, or where the user last chose a file in it
// (DialogFolders): `place` names it. Open it with show().
FileDialog {
    id: dialog
    property string place
    function show() {
        currentFolder = DialogFolders.startFolder(place)
        open()
    }
    Component.onCompleted: currentFolder = DialogFolders.startFolder(place)
    onAccepted: DialogFolders.remember(place, fileMode === FileDialog.OpenFiles ? selectedFiles[0] : selectedFile)
}
