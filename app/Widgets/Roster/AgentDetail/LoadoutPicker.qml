import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kivo

// The loadout menu and the three buttons, with the delete confirmation and the new-loadout sheet.
Row {
    id: picker

    property var controller
    readonly property alias menu: menu
    readonly property alias sheet: sheet
    readonly property alias deleteConfirmation: confirmation
    readonly property var kivo: Appearance.kivo

    spacing: 12

    Rectangle {
        id: menuButton
        objectName: "loadoutMenuButton"
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: label.implicitWidth + 16
        implicitHeight: label.implicitHeight + 8
        radius: 4
        color: Qt.rgba(picker.kivo.accent.r, picker.kivo.accent.g, picker.kivo.accent.b, 0.1)

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "slider.horizontal.3"
                size: 10
                color: picker.kivo.accent
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: picker.controller.currentLoadoutName
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
                font.bold: true
                color: picker.kivo.accent
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 8
                color: picker.kivo.accent
            }
        }
        TapHandler { onTapped: menu.popup(menuButton, 0, menuButton.height + 2) }

        Menu {
            id: menu
            Instantiator {
                model: picker.controller.loadouts
                delegate: MenuItem {
                    text: modelData.name
                    checkable: false
                    indicator: null
                    contentItem: Row {
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.name
                            font.pixelSize: 12
                            color: picker.kivo.textPrimary
                        }
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: modelData.isActive
                            name: "checkmark"
                            size: 10
                            color: picker.kivo.accent
                        }
                    }
                    onTriggered: picker.controller.select(modelData.id)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        LoadoutButton {
            objectName: "createLoadout"
            symbol: "plus"
            label: "Create Loadout"
            onClicked: sheet.open()
        }
        LoadoutButton {
            objectName: "duplicateLoadout"
            symbol: "doc.on.doc"
            label: "Duplicate Loadout"
            onClicked: picker.controller.duplicate()
        }
        LoadoutButton {
            objectName: "deleteLoadout"
            symbol: "trash"
            label: "Delete Loadout"
            enabled: picker.controller.canDelete
            onClicked: confirmation.open()
        }
    }

    NewLoadoutSheet {
        id: sheet
        controller: picker.controller
        onCreate: name => picker.controller.create(name)
    }

    Dialog {
        id: confirmation
        objectName: "deleteConfirmation"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        modal: true
        width: 320
        title: "Delete Loadout"
        palette.window: picker.kivo.backgroundDark
        palette.windowText: picker.kivo.textPrimary
        palette.text: picker.kivo.textPrimary
        palette.button: picker.kivo.surface
        palette.buttonText: picker.kivo.textPrimary
        palette.mid: picker.kivo.surfaceHover
        palette.light: picker.kivo.borderSubtle
        palette.dark: picker.kivo.borderSubtle
        Label {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: picker.controller.deleteMessage
        }
        footer: DialogButtonBox {
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "confirmDelete"
                text: "Delete"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    picker.controller.deleteActive()
                    confirmation.close()
                }
            }
        }
    }
}
