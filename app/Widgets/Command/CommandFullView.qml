import QtQuick
import Kivo

// The command widget in the centre of the cockpit: its cards in three sections under a header, and
// the alert that confirms a reset of the HUD. It keeps nothing between showings: a restored snapshot
// is ignored and none is saved.
Item {
    id: view

    property var restoredSnapshot
    property var saveSnapshot
    readonly property alias actions: actions
    readonly property var kivo: Appearance.kivo

    implicitWidth: 500
    implicitHeight: stack.implicitHeight

    CommandActions { id: actions }

    Column {
        id: stack
        anchors.centerIn: parent
        width: Math.min(500, view.width)
        spacing: 20

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Command"
                font.family: "monospace"
                font.pixelSize: 24
                font.bold: true
                color: view.kivo.textPrimary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Control Center"
                font.family: "monospace"
                font.pixelSize: 11
                font.bold: true
                font.letterSpacing: 1.5
                color: view.kivo.textSecondary
            }
        }

        Column {
            width: parent.width
            spacing: 24

            Repeater {
                model: actions.sections
                Column {
                    id: section
                    required property var modelData
                    width: parent.width
                    spacing: 12

                    Row {
                        spacing: 8
                        Rectangle {
                            width: 3
                            height: 12
                            anchors.verticalCenter: parent.verticalCenter
                            color: view.kivo.accent
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: section.modelData.title
                            font.family: "monospace"
                            font.pixelSize: 11
                            font.bold: true
                            font.letterSpacing: 1.5
                            color: view.kivo.textSecondary
                        }
                    }

                    // As many columns of at least 140 as fit the width.
                    Grid {
                        id: grid
                        readonly property int count: Math.max(1, Math.floor((width + columnSpacing) / (140 + columnSpacing)))
                        width: parent.width
                        columns: count
                        columnSpacing: 8
                        rowSpacing: 12
                        Repeater {
                            model: section.modelData.cards
                            CommandCard {
                                objectName: "card_" + modelData.label
                                width: (grid.width - (grid.count - 1) * grid.columnSpacing) / grid.count
                                icon: modelData.icon
                                label: modelData.label
                                description: modelData.description
                                onTriggered: actions.perform(modelData.effect, modelData.widget)
                            }
                        }
                    }
                }
            }
        }
    }

    // The reset alert, over the whole view while it asks; Escape cancels it.
    Rectangle {
        id: alert
        objectName: "resetAlert"
        anchors.fill: parent
        visible: actions.showResetConfirm
        color: Qt.rgba(0, 0, 0, 0.4)
        onVisibleChanged: if (visible) forceActiveFocus()
        Keys.onEscapePressed: actions.answerResetAlert(false)

        MouseArea { anchors.fill: parent; hoverEnabled: true }

        CockpitShape {
            anchors.centerIn: parent
            width: 280
            height: alertColumn.implicitHeight + 32
            chamfer: 10
            fillColor: view.kivo.backgroundDark
            strokeColor: view.kivo.border
            strokeWidth: 1
            strokeInside: true

            Column {
                id: alertColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    text: "Reset HUD?"
                    font.pixelSize: 13
                    font.bold: true
                    color: view.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    text: "This will restore all widgets to their default positions."
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: view.kivo.textSecondary
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    Repeater {
                        model: [{ label: "Cancel", reset: false }, { label: "Reset", reset: true }]
                        Rectangle {
                            objectName: "resetAlert" + modelData.label
                            width: 72
                            height: 24
                            radius: 4
                            color: modelData.reset ? view.kivo.error : view.kivo.surface
                            border.color: view.kivo.borderSubtle
                            Text {
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: modelData.label
                                font.pixelSize: 11
                                font.bold: modelData.reset
                                color: modelData.reset ? "white" : view.kivo.textPrimary
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: actions.answerResetAlert(modelData.reset)
                            }
                        }
                    }
                }
            }
        }
    }
}
