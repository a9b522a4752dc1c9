import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kivo

// The path block of a setup panel, over a HarnessSetupFrame: (optionally) the status symbol, the
// monospaced path field (orange border while it names no program), "Browse" with a file chooser,
// and the "Detected:" chips the frame offers. Every edit goes to frame.editPath().
Column {
    id: block

    property HarnessSetupFrame frame
    property bool showsStatusIcon: true
    readonly property var kivo: Appearance.kivo
    readonly property color toneColor: !frame ? kivo.textSecondary
        : frame.pathTone === "ready" ? kivo.success : frame.pathTone === "warning" ? HarnessHelpers.orange : kivo.textSecondary

    spacing: 8
    width: parent ? parent.width : implicitWidth

    Row {
        width: parent.width
        spacing: 8
        SymbolIcon {
            id: statusIcon
            visible: block.showsStatusIcon
            anchors.verticalCenter: parent.verticalCenter
            name: block.frame && block.frame.isPathValid ? "checkmark.circle.fill" : "xmark.circle"
            size: 12
            color: block.toneColor
        }
        Rectangle {
            id: fieldBox
            width: parent.width - browse.width - 8 - (statusIcon.visible ? statusIcon.width + 8 : 0)
            height: field.implicitHeight + 4
            radius: 4
            color: block.kivo.backgroundDark
            border.width: 1
            border.color: block.frame && block.frame.fieldWarns
                          ? Qt.rgba(HarnessHelpers.orange.r, HarnessHelpers.orange.g, HarnessHelpers.orange.b, 0.5)
                          : block.kivo.borderSubtle
            TextField {
                id: field
                objectName: "pathField"
                anchors.fill: parent
                leftPadding: 8
                rightPadding: 8
                background: null
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 11
                color: block.kivo.textPrimary
                placeholderText: "Path to " + (block.frame ? (block.frame.harness.binaryName || "") : "")
                placeholderTextColor: block.kivo.textTertiary
                text: block.frame ? block.frame.path : ""
                onTextEdited: if (block.frame) block.frame.editPath(text)
            }
        }
        HarnessButton {
            id: browse
            anchors.verticalCenter: parent.verticalCenter
            text: "Browse"
            onClicked: chooser.active = true
        }
    }

    Flow {
        objectName: "chips"
        width: parent.width
        spacing: 8
        visible: block.frame && block.frame.chips.length > 0
        Text {
            height: 20
            verticalAlignment: Text.AlignVCenter
            text: "Detected:"
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: block.kivo.textSecondary
        }
        Repeater {
            model: block.frame ? block.frame.chips : []
            delegate: Item {
                required property var modelData
                readonly property color tint: modelData.selected ? block.kivo.accent : block.kivo.textSecondary
                width: chipRow.implicitWidth + 16
                height: 20
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: modelData.selected ? Qt.rgba(block.kivo.accent.r, block.kivo.accent.g, block.kivo.accent.b, 0.15)
                                              : block.kivo.surface
                }
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.selected ? "checkmark.circle.fill" : "circle"
                        size: 9
                        color: tint
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        textFormat: Text.PlainText
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 10
                        color: tint
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: block.frame.editPath(modelData.path)
                }
            }
        }
    }

    // The file chooser, made only when asked for.
    Loader {
        id: chooser
        active: false
        sourceComponent: KivoFileDialog {
            place: "harnessProgram"
            title: "Choose the program"
            fileMode: FileDialog.OpenFile
            Component.onCompleted: show()
            onAccepted: {
                const path = decodeURIComponent(String(selectedFile).replace(/^file:\/\//, ""))
                if (path !== "" && block.frame) block.frame.editPath(path)
                chooser.active = false
            }
            onRejected: chooser.active = false
        }
    }
}
