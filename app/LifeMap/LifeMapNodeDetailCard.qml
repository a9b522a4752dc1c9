import QtQuick
import QtQuick.Controls
import Kivo

// The card beside the selected node: name, kind, description, phase (actions), the connected edges
// grouped by label, and when the node last changed. The content comes from `model` (a
// NodeDetailCardModel unless one is given); a row whose far end is not an entry hands it back.
Item {
    id: card
    property string nodeId
    property string fallbackKind
    property string fallbackName
    property var model: NodeDetailCardModel {
        nodeId: card.nodeId
        fallbackKind: card.fallbackKind
        fallbackName: card.fallbackName
    }
    signal closeRequested()
    signal linkedNodeSelected(string id, string kind, string name)

    readonly property var palette: card.Appearance.kivo
    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 28

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: card.tint(card.palette.surface, 0.9)
        border.width: 1
        border.color: card.tint(card.palette.borderSubtle, 0.7)
    }

    Column {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 14

        Item {
            width: parent.width
            height: Math.max(titleColumn.implicitHeight, closeButton.height)
            Column {
                id: titleColumn
                width: parent.width - closeButton.width - 8
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: card.model.displayName
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: card.palette.textPrimary
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Rectangle {
                    width: kindText.implicitWidth + 16
                    height: kindText.implicitHeight + 8
                    radius: height / 2
                    color: card.tint(card.palette.surfaceHover, 0.8)
                    Text {
                        id: kindText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: card.model.displayKind.toUpperCase()
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: card.palette.textSecondary
                    }
                }
            }
            Rectangle {
                id: closeButton
                objectName: "closeButton"
                anchors.right: parent.right
                width: 25
                height: 25
                radius: width / 2
                color: card.tint(card.palette.surfaceHover, 0.8)
                Text {
                    anchors.centerIn: parent
                    text: "\u2715"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: card.palette.textSecondary
                }
                TapHandler { onTapped: card.closeRequested() }
            }
        }

        Flickable {
            id: scroller
            width: parent.width
            height: Math.min(content.implicitHeight, 340)
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                visible: scroller.contentHeight > scroller.height
                policy: ScrollBar.AlwaysOn
            }

            Column {
                id: content
                width: scroller.width
                spacing: 14

                component Heading: Text {
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: card.tint(card.palette.textSecondary, 0.88)
                }

                Column {
                    width: parent.width
                    spacing: 6
                    Heading { text: qsTr("Description") }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: card.model.displayDescription
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        color: card.model.hasDescription ? card.palette.textPrimary
                                                         : card.tint(card.palette.textSecondary, 0.8)
                    }
                }

                Column {
                    visible: card.model.phaseText !== ""
                    spacing: 6
                    Heading { text: qsTr("Phase") }
                    Rectangle {
                        width: phaseText.implicitWidth + 18
                        height: phaseText.implicitHeight + 10
                        radius: height / 2
                        color: card.tint(card.palette.accent, 0.16)
                        Text {
                            id: phaseText
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: card.model.phaseText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: card.palette.textPrimary
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: 8
                    Heading { text: qsTr("Connected Edges") }
                    BusyIndicator {
                        visible: card.model.isLoading
                        running: visible
                        width: 16
                        height: 16
                    }
                    Text {
                        visible: !card.model.isLoading && card.model.edgeGroups.length === 0
                        text: qsTr("No connected edges")
                        font.pixelSize: 12
                        color: card.tint(card.palette.textSecondary, 0.7)
                    }
                    Column {
                        visible: !card.model.isLoading && card.model.edgeGroups.length > 0
                        width: parent.width
                        spacing: 7
                        Repeater {
                            model: card.model.edgeGroups
                            Column {
                                required property var modelData
                                width: parent.width
                                spacing: 6
                                Text {
                                    textFormat: Text.PlainText
                                    text: modelData.label
                                    font.pixelSize: 10
                                    font.weight: Font.DemiBold
                                    color: card.tint(card.palette.textSecondary, 0.78)
                                }
                                Repeater {
                                    model: modelData.rows
                                    Rectangle {
                                        required property var modelData
                                        objectName: "edgeRow_" + modelData.id
                                        width: parent.width
                                        height: rowContent.implicitHeight + 12
                                        radius: 8
                                        color: card.tint(card.palette.surfaceHover, 0.5)
                                        border.width: 1
                                        border.color: card.tint(card.palette.borderSubtle, 0.45)
                                        Row {
                                            id: rowContent
                                            x: 8
                                            anchors.verticalCenter: parent.verticalCenter
                                            spacing: 8
                                            Rectangle {
                                                width: labelText.implicitWidth + 12
                                                height: labelText.implicitHeight + 4
                                                radius: height / 2
                                                color: card.tint(card.palette.surfaceHover, 0.82)
                                                anchors.verticalCenter: parent.verticalCenter
                                                Text {
                                                    id: labelText
                                                    textFormat: Text.PlainText
                                                    anchors.centerIn: parent
                                                    text: modelData.label
                                                    font.pixelSize: 10
                                                    font.weight: Font.DemiBold
                                                    color: card.palette.textSecondary
                                                }
                                            }
                                            Text {
                                                textFormat: Text.PlainText
                                                width: parent.parent.width - 16 - labelText.implicitWidth - 20
                                                text: modelData.targetName
                                                font.pixelSize: 12
                                                elide: Text.ElideRight
                                                color: card.palette.textPrimary
                                            }
                                        }
                                        TapHandler {
                                            onTapped: if (modelData.targetKind !== "entry")
                                                card.linkedNodeSelected(modelData.targetId, modelData.targetKind,
                                                                        modelData.targetName)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                Column {
                    spacing: 6
                    Heading { text: qsTr("Updated") }
                    Text {
                        textFormat: Text.PlainText
                        text: card.model.updatedText
                        font.pixelSize: 12
                        color: card.palette.textSecondary
                    }
                }
            }
        }
    }
}
