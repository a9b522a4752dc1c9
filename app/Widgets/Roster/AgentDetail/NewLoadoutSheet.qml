import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kivo

// The modal sheet that names a new loadout. The name is sent exactly as typed (blanks too); it
// starts empty each time the sheet opens.
Popup {
    id: sheet

    property var controller
    signal create(string name)
    readonly property alias nameField: field
    readonly property var kivo: Appearance.kivo

    parent: T.Overlay.overlay
    anchors.centerIn: T.Overlay.overlay
    modal: true
    width: 300
    padding: 20
    background: Rectangle { color: sheet.kivo.backgroundDark }

    onAboutToShow: field.text = ""
    onOpened: field.forceActiveFocus()

    Column {
        width: parent.width
        spacing: 16

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "New Loadout"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 16
            font.bold: true
            color: sheet.kivo.textPrimary
        }
        TextField {
            id: field
            objectName: "loadoutName"
            width: parent.width
            placeholderText: "Loadout Name"
            padding: 8
            color: sheet.kivo.textPrimary
            background: Rectangle {
                radius: 4
                color: sheet.kivo.surface
            }
        }
        Item {
            width: parent.width
            height: createButton.implicitHeight
            Button {
                objectName: "cancelNewLoadout"
                text: "Cancel"
                flat: true
                contentItem: Text {
                    text: "Cancel"
                    font.pixelSize: 12
                    color: sheet.kivo.textSecondary
                    verticalAlignment: Text.AlignVCenter
                }
                background: null
                onClicked: sheet.close()
            }
            Button {
                id: createButton
                objectName: "createNewLoadout"
                anchors.right: parent.right
                text: "Create"
                enabled: sheet.controller.canCreate(field.text)
                contentItem: Text {
                    text: "Create"
                    font.pixelSize: 12
                    font.bold: true
                    color: sheet.kivo.backgroundDark
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 28
                    radius: 5
                    color: sheet.kivo.accent
                    opacity: createButton.enabled ? 1 : 0.35
                }
                onClicked: {
                    sheet.create(field.text)
                    sheet.close()
                }
            }
        }
    }
}
