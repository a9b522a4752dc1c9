import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The button band of the agent screen: Delete in edit mode, the screen's message while the agent
// cannot be saved, and the save button with its progress state. It decides nothing itself.
Item {
    id: footer

    property bool isEditMode: false
    property bool canSave: false
    property bool isSaving: false
    property string validationMessage
    property color displayColor: "gray"
    signal deleteRequested()
    signal saveRequested()

    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 48

    AgentCreateShared { id: look }

    Rectangle {
        anchors.fill: parent
        color: look.tone(look.kivo.surface, 0.2)
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: look.tone(look.kivo.accent, 0.15)
    }

    Row {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 24 }
        spacing: 8

        Button {
            id: deleteButton
            objectName: "deleteButton"
            visible: footer.isEditMode
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 16
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            background: CockpitShape {
                chamfer: 8
                fillColor: look.tone(look.red, 0.1)
                strokeColor: look.tone(look.red, 0.3)
                strokeWidth: 1
                strokeInside: true
            }
            contentItem: Row {
                spacing: 8
                SymbolIcon { name: "trash"; size: 12; color: look.red; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "Delete"
                    font.family: look.face
                    font.pixelSize: 12
                    font.bold: true
                    color: look.red
                }
            }
            onClicked: footer.deleteRequested()
        }
        Text {
            objectName: "validationMessage"
            textFormat: Text.PlainText
            visible: !footer.canSave
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - (deleteButton.visible ? deleteButton.width + row.spacing : 0)
                            - saveButton.width - 2 * row.spacing)
            elide: Text.ElideRight
            text: footer.validationMessage
            font.family: look.face
            font.pixelSize: 11
            color: look.tone(look.kivo.textSecondary, 0.5)
        }
    }

    Button {
        id: saveButton
        objectName: "saveButton"
        anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
        enabled: footer.canSave && !footer.isSaving
        leftPadding: 20
        rightPadding: 20
        topPadding: 12
        bottomPadding: 12
        readonly property color labelColor: footer.canSave ? look.kivo.textPrimary : look.tone(look.kivo.textSecondary, 0.5)
        background: CockpitShape {
            chamfer: 8
            fillColor: footer.canSave ? look.tone(footer.displayColor, 0.3) : look.tone(look.kivo.surface, 0.3)
            strokeColor: footer.canSave ? footer.displayColor : look.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
        }
        contentItem: Row {
            spacing: 8
            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                BusyIndicator {
                    objectName: "savingSpinner"
                    visible: footer.isSaving
                    running: footer.isSaving
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    scale: 0.7
                    palette.dark: look.kivo.textPrimary
                }
                SymbolIcon {
                    objectName: "saveSymbol"
                    visible: !footer.isSaving
                    anchors.centerIn: parent
                    name: footer.isEditMode ? "checkmark.circle.fill" : "plus.circle.fill"
                    size: 14
                    color: saveButton.labelColor
                }
            }
            Text {
                textFormat: Text.PlainText
                text: footer.isEditMode ? "Save Changes" : "Create Agent"
                font.family: look.face
                font.pixelSize: 12
                font.bold: true
                color: saveButton.labelColor
            }
        }
        onClicked: footer.saveRequested()
    }
}
