import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kivo

// The overlay screen in which the user creates a new agent or edits one: header, form and footer
// over the shared draft. Shown by the overlay layer for "openAgentCreation" (a new agent: always a
// fresh draft) and "openAgentEdit" (the draft loaded for that agent; done, it reopens the agent's
// detail view when the agent still exists).
Item {
    id: view

    // Given by the overlay layer: the controller, and what it shows (`editing` for an edit).
    property var overlay: null
    property var content: null
    // Told when the screen is done, after the overlay was asked to close or move on.
    signal dismissed()
    readonly property alias screen: screen
    readonly property alias form: form

    implicitWidth: 640
    implicitHeight: header.implicitHeight + form.implicitHeight + footer.implicitHeight

    AgentCreateShared { id: look }
    // A button of the delete confirmation, in the screen's chamfered style.
    component AlertButton: Button {
        id: alertButton
        property string label
        property color tint
        readonly property AgentCreateShared look: AgentCreateShared {}
        leftPadding: 16
        rightPadding: 16
        topPadding: 8
        bottomPadding: 8
        background: CockpitShape {
            chamfer: 6
            fillColor: alertButton.look.tone(alertButton.tint, alertButton.down ? 0.2 : 0.1)
            strokeColor: alertButton.look.tone(alertButton.tint, 0.3)
            strokeWidth: 1
            strokeInside: true
        }
        contentItem: Text {
            textFormat: Text.PlainText
            text: alertButton.label
            font.family: alertButton.look.face
            font.pixelSize: 12
            font.bold: true
            color: alertButton.tint
        }
    }
    AgentCreateScreen {
        id: screen
        onDismissRequested: {
            if (view.overlay)
                view.overlay.closeEditor()
            view.dismissed()
        }
    }

    // Only once the overlay has said what it shows (none until then): its loader gives `content`
    // after the view is complete, and a start before that would clear a draft loaded for an edit.
    onContentChanged: {
        if (content)
            screen.begin(content.editing === true)
    }
    Component.onDestruction: form.colorDialog.close()

    readonly property color displayColor: screen.draft.hasSelectedColor ? screen.draft.accentColor
                                                                         : look.tone(look.kivo.textSecondary, 0.3)

    Rectangle {
        anchors.fill: parent
        color: look.kivo.backgroundDark
    }
    Canvas {
        id: glow
        anchors.fill: parent
        readonly property color accent: look.kivo.accent
        onAccentChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 600)
            g.addColorStop(0, look.tone(accent, 0.05))
            g.addColorStop(1, "transparent")
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }

    AgentCreateHeader {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        isEditMode: screen.isEditMode
        onDismiss: screen.close()
    }

    Flickable {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: footer.top }
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        AgentCreateForm {
            id: form
            width: parent.width
            height: implicitHeight
            draft: screen.draft
            displayColor: view.displayColor
            nameMissing: screen.nameMissing
            onSelectAvatarImage: imageDialog.show()
        }
    }

    AgentCreateFooter {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        isEditMode: screen.isEditMode
        canSave: screen.canSave
        isSaving: screen.isSaving
        validationMessage: screen.validationMessage
        displayColor: view.displayColor
        onDeleteRequested: screen.showDeleteConfirmation = true
        onSaveRequested: screen.save()
    }

    KivoFileDialog {
        id: imageDialog
        place: "avatar"
        title: "Select an avatar image"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.heic)", "PNG (*.png)",
                      "JPEG (*.jpg *.jpeg)"]
        onAccepted: screen.pickAvatar(selectedFile)
    }

    // The delete confirmation, drawn inside the screen so it follows the palette.
    Rectangle {
        id: confirmation
        objectName: "deleteConfirmation"
        anchors.fill: parent
        visible: screen.showDeleteConfirmation
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea { anchors.fill: parent }
        CockpitShape {
            objectName: "deleteAlert"
            anchors.centerIn: parent
            width: 360
            height: alert.implicitHeight + 40
            chamfer: 8
            fillColor: look.kivo.backgroundDark
            strokeColor: look.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
            Column {
                id: alert
                anchors { fill: parent; margins: 20 }
                spacing: 12
                Text {
                    text: "Delete Agent"
                    font.family: look.face
                    font.pixelSize: 14
                    font.bold: true
                    color: look.kivo.textPrimary
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: screen.deleteMessage
                    font.family: look.face
                    font.pixelSize: 11
                    color: look.kivo.textSecondary
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    AlertButton {
                        objectName: "cancelDelete"
                        label: "Cancel"
                        tint: look.kivo.textSecondary
                        onClicked: screen.showDeleteConfirmation = false
                    }
                    AlertButton {
                        objectName: "confirmDelete"
                        label: "Delete"
                        tint: look.red
                        onClicked: screen.confirmDelete()
                    }
                }
            }
        }
    }

    Keys.onEscapePressed: function(event) {
        if (screen.showDeleteConfirmation) {
            screen.showDeleteConfirmation = false
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
}
