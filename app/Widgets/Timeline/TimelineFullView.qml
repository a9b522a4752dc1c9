import QtQuick
import Kivo

// The Timeline widget in the centre: the strip over the application's moves and entries (a pick
// opens the move or entry overlay), on the dark background, with the move store's error alert. The
// widget restores nothing, so the snapshot it is handed is ignored and none is saved.
Item {
    id: full

    property var restoredSnapshot
    property var saveSnapshot
    property bool live: true
    // Whose error the alert shows: the application's move store (any object with `error` and a
    // writable `showError` serves).
    property var moveService: MoveService
    readonly property alias view: strip
    readonly property var kivo: Appearance.kivo

    Rectangle {
        anchors.fill: parent
        color: full.kivo.backgroundDark
    }

    TimelineView {
        id: strip
        anchors.fill: parent
        strip.live: full.live
    }

    // The "Error" alert, shown while the move store has an error; "OK" clears it.
    Rectangle {
        id: alert
        objectName: "errorAlert"
        anchors.fill: parent
        visible: full.moveService ? full.moveService.showError : false
        color: Qt.rgba(0, 0, 0, 0.4)
        MouseArea { anchors.fill: parent; hoverEnabled: true }

        CockpitShape {
            anchors.centerIn: parent
            width: 280
            height: alertColumn.implicitHeight + 32
            chamfer: 10
            fillColor: full.kivo.backgroundDark
            strokeColor: full.kivo.border
            strokeWidth: 1
            strokeInside: true

            Column {
                id: alertColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    text: "Error"
                    font.pixelSize: 13
                    font.bold: true
                    color: full.kivo.textPrimary
                }
                Text {
                    objectName: "errorMessage"
                    textFormat: Text.PlainText
                    width: parent.width
                    text: full.moveService ? full.moveService.error : ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: full.kivo.textSecondary
                }
                Rectangle {
                    objectName: "okButton"
                    anchors.right: parent.right
                    width: okText.implicitWidth + 20
                    height: okText.implicitHeight + 10
                    radius: 5
                    color: full.kivo.accent
                    Text {
                        id: okText
                        anchors.centerIn: parent
                        text: "OK"
                        font.pixelSize: 11
                        font.bold: true
                        color: full.kivo.backgroundDark
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: full.moveService.showError = false
                    }
                }
            }
        }
    }
}
