import QtQuick
import QtQuick.Dialogs
import Kivo

// A folder dialog that opens in the user's home folder, or where the user last chose a folder in
// it (DialogFolders): `place` names it. Open it with show().
FolderDialog {
    id: dialog
    property string place
    function show() {
        currentFolder = DialogFolders.startFolder(place)
        open()
    }
    Component.onCompleted: currentFolder = DialogFolders.startFolder(place)
    onAccepted: DialogFolders.remember(place, selectedFolder)
}
