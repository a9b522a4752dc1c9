import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The review of a registry update waiting for an agent: one row per visible difference with its
// own Accept, Accept All and Dismiss at the top, and the last failure under the rows. While an
// accept or dismissal runs every button is disabled and Accept All shows a spinner.
Item {
    id: card

    // Rows as the detail controller gives them: {id, title, oldValue, newValue, fieldKeys}.
    property var changes: []
    property bool isApplying: false
    property var errorMessage
    signal acceptAll()
    signal acceptChange(var change)
    signal dismiss()
    readonly property var kivo: Appearance.kivo
    readonly property color red: Qt.rgba(1, 0.23, 0.19, 1)
    readonly property string mono: "DejaVu Sans Mono"

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitHeight: column.implicitHeight + 32

    SlotOutline {
        anchors.fill: parent
        chamfer: 10
        fillColor: card.faded(card.kivo.surface, 0.16)
        strokeColor: card.faded(card.kivo.accent, 0.35)
    }

    component PlainButton: Rectangle {
        id: plain
        property bool active: true
        signal clicked()
        implicitWidth: content.childrenRect.width + 20
        implicitHeight: content.childrenRect.height + 10
        opacity: active ? 1 : 0.5
        default property alias contentData: content.data
        Item {
            id: content
            x: 10
            y: 5
            width: childrenRect.width
            height: childrenRect.height
        }
        TapHandler {
            enabled: plain.active
            onTapped: plain.clicked()
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, actions.implicitHeight)
            Column {
                id: heading
                width: parent.width - actions.width - 12
                spacing: 2
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Pending Registry Update"
                    font.family: card.mono
                    font.pixelSize: 12
                    font.bold: true
                    color: card.kivo.accent
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Review incoming changes before applying to this agent."
                    font.family: card.mono
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: card.faded(card.kivo.textSecondary, 0.75)
                }
            }
            Row {
                id: actions
                anchors.right: parent.right
                spacing: 8
                PlainButton {
                    objectName: "dismissButton"
                    radius: 6
                    color: card.faded(card.red, 0.08)
                    active: !card.isApplying
                    onClicked: card.dismiss()
                    Text {
                        text: "Dismiss"
                        font.family: card.mono
                        font.pixelSize: 10
                        font.bold: true
                        color: card.faded(card.red, 0.85)
                    }
                }
                PlainButton {
                    objectName: "acceptAllButton"
                    radius: 6
                    color: card.faded(card.kivo.accent, 0.2)
                    active: !card.isApplying
                    onClicked: card.acceptAll()
                    Row {
                        spacing: 4
                        Item {
                            width: 11
                            height: 11
                            anchors.verticalCenter: parent.verticalCenter
                            SymbolIcon {
                                anchors.centerIn: parent
                                visible: !card.isApplying
                                name: "checkmark.circle"
                                size: 11
                                color: card.kivo.textPrimary
                            }
                            BusyIndicator {
                                objectName: "applyingIndicator"
                                anchors.centerIn: parent
                                visible: card.isApplying
                                running: visible
                                width: 16
                                height: 16
                                scale: 0.7
                            }
                        }
                        Text {
                            text: "Accept All"
                            font.family: card.mono
                            font.pixelSize: 10
                            font.bold: true
                            color: card.kivo.textPrimary
                        }
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: card.changes
                Rectangle {
                    id: row
                    required property var modelData
                    objectName: "change_" + modelData.id
                    width: column.width
                    height: Math.max(values.implicitHeight, accept.implicitHeight) + 20
                    radius: 8
                    color: card.faded(card.kivo.surface, 0.22)
                    border.width: 1
                    border.color: card.faded(card.kivo.borderSubtle, 0.4)

                    Column {
                        id: values
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - accept.width - 30
                        spacing: 3
                        Text {
                            textFormat: Text.PlainText
                            text: row.modelData.title
                            font.family: card.mono
                            font.pixelSize: 10
                            font.bold: true
                            color: card.kivo.textSecondary
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: row.modelData.oldValue + " -> " + row.modelData.newValue
                            wrapMode: Text.Wrap
                            font.family: card.mono
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: card.kivo.textPrimary
                        }
                    }
                    PlainButton {
                        id: accept
                        objectName: "acceptButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        radius: 5
                        color: card.faded(card.kivo.surface, 0.5)
                        active: !card.isApplying
                        onClicked: card.acceptChange(row.modelData)
                        Text {
                            text: "Accept"
                            font.family: card.mono
                            font.pixelSize: 9
                            font.bold: true
                            color: card.kivo.accent
                        }
                    }
                }
            }
        }

        Text {
            objectName: "errorLine"
            textFormat: Text.PlainText
            width: parent.width
            visible: card.errorMessage !== undefined && card.errorMessage !== null
            text: visible ? card.errorMessage : ""
            wrapMode: Text.Wrap
            font.family: card.mono
            font.pixelSize: 10
            font.weight: Font.Medium
            color: card.faded(card.red, 0.85)
        }
    }
}
