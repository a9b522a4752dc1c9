import QtQuick
import Kivo

// A placeholder for importing a skill from an address: it only says so.
ActionCard {
    id: card
    property bool showPlaceholderAlert: false
    symbol: "link"
    title: "Import URL"
    onClicked: showPlaceholderAlert = true

    LibraryAlert {
        objectName: "placeholderAlert"
        visible: card.showPlaceholderAlert
        anchors { left: parent.left; top: parent.bottom; topMargin: 4 }
        z: 2
        title: "Import URL"
        message: "Not wired yet."
        onCancelled: card.showPlaceholderAlert = false
    }
}
