import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The Party section: the default format new parties start with, and the archived party sessions,
// which can be restored or permanently deleted (after a confirmation). `model` defaults to the
// section's state on the core; tests give one on fixtures.
Column {
    id: section
    objectName: "partySection"

    property QtObject model: PartyArchiveModel {}
    readonly property var kivo: Appearance.kivo
    readonly property alias alert: alert
    readonly property var rows: model.conversations
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    function confirmDelete() {
        alert.ask(2, "Permanently delete " + model.selectedCount + " sessions?", "This cannot be undone.", ["Delete", "Cancel"])
    }

    spacing: 24

    component CheckBox: Item {
        id: box
        property bool checked: false
        property bool busy: false
        signal toggled()
        width: 20; height: 20
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: box.checked ? "checkmark.square.fill" : "square"
            size: 14
            color: box.checked ? Appearance.kivo.accent : Appearance.kivo.textSecondary
        }
        MouseArea { anchors.fill: parent; enabled: !box.busy; onClicked: box.toggled() }
    }
    component Cell: Text {
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 11
        color: Appearance.kivo.textSecondary
        elide: Text.ElideRight
    }


    AtticSectionHeader {
        title: "Party"
        icon: "bubble.left.and.bubble.right"
    }

    AtticCard {
        width: parent.width
        Item {
            width: parent.width
            height: Math.max(texts.implicitHeight, picker.height)
            Column {
                id: texts
                spacing: 6
                Text { text: "Default Format"; font.pixelSize: 14; font.weight: Font.Medium; color: section.kivo.textPrimary }
                Text { text: "The interaction format used when starting a new Party"; font.pixelSize: 12; color: section.kivo.textSecondary }
            }
            ComboBox {
                id: picker
                objectName: "formatPicker"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 240
                model: section.model.formats
                textRole: "name"
                valueRole: "id"
                currentIndex: {
                    const list = section.model.formats
                    for (let i = 0; i < list.length; ++i) if (list[i].id === section.model.selectedFormatId) return i
                    return -1
                }
                onActivated: function(index) { section.model.chooseFormat(section.model.formats[index].id) }
                font.pixelSize: 12
            }
        }
    }

    Column {
        width: parent.width
        spacing: 8

        Item {
            width: parent.width
            height: info.implicitHeight + 24
            Row {
                id: info
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "archivebox"; size: 14; color: section.kivo.accent }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Manage archived Party sessions. Restore sessions or permanently delete them."
                    font.pixelSize: 12
                    color: section.kivo.textSecondary
                }
            }
            AtticStatusBadge {
                objectName: "archivedBadge"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: section.rows.length + " archived"
                color: section.rows.length > 0 ? section.kivo.accent : section.kivo.textSecondary
            }
        }

        AtticCard {
            width: parent.width
            Row {
                visible: section.model.isLoading
                spacing: 10
                BusyIndicator { width: 16; height: 16; running: parent.visible }
                Text { text: "Loading archived sessions..."; font.pixelSize: 12; color: section.kivo.textSecondary }
            }
            Text {
                objectName: "emptyText"
                visible: !section.model.isLoading && section.rows.length === 0
                text: "No archived sessions"
                font.pixelSize: 13
                color: section.kivo.textSecondary
            }
            Column {
                objectName: "listCard"
                visible: !section.model.isLoading && section.rows.length > 0
                width: parent.width
                spacing: 12
                readonly property bool busy: section.model.isApplyingChanges

                Row {
                    spacing: 8
                    AtticButton {
                        objectName: "selectAll"
                        text: section.model.allSelected ? "Deselect All" : "Select All"
                        enabled: !section.model.isApplyingChanges
                        onClicked: section.model.toggleSelectAll()
                    }
                    AtticButton {
                        objectName: "restore"
                        text: "Restore"
                        enabled: section.model.selectedCount > 0 && !section.model.isApplyingChanges
                        onClicked: section.model.restoreSelected()
                    }
                    AtticButton {
                        objectName: "permanentDelete"
                        text: "Permanent Delete"
                        enabled: section.model.selectedCount > 0 && !section.model.isApplyingChanges
                        onClicked: section.confirmDelete()
                    }
                }
                Rectangle { width: parent.width; height: 1; color: section.kivo.borderSubtle }

                Row {
                    objectName: "headerRow"
                    x: 8
                    width: parent.width - 16
                    spacing: 12
                    CheckBox { checked: section.model.allSelected; busy: section.model.isApplyingChanges; onToggled: section.model.toggleSelectAll() }
                    Repeater {
                        model: [["Session", -1, Text.AlignLeft], ["Created", 150, Text.AlignLeft],
                                ["Messages", 80, Text.AlignRight], ["Private", 80, Text.AlignRight]]
                        delegate: Text {
                            textFormat: Text.PlainText
                            required property var modelData
                            anchors.verticalCenter: parent.verticalCenter
                            width: modelData[1] > 0 ? modelData[1] : parent.width - 20 - 150 - 80 - 80 - 4 * 12
                            horizontalAlignment: modelData[2]
                            text: modelData[0]
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: section.kivo.textSecondary
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: section.kivo.borderSubtle }

                Column {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: section.rows
                        delegate: Rectangle {
                            id: sessionRow
                            required property var modelData
                            readonly property bool selected: (section.model.selectedCount, section.model.isSelected(modelData.id))
                            objectName: "row_" + modelData.id
                            width: parent.width
                            height: 12 + 16
                            radius: 6
                            color: selected ? section.faded(section.kivo.accent, 0.1) : "transparent"
                            MouseArea {
                                anchors.fill: parent
                                enabled: !section.model.isApplyingChanges
                                onClicked: section.model.toggleSelection(sessionRow.modelData.id)
                            }
                            Row {
                                x: 8
                                width: parent.width - 16
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12
                                CheckBox {
                                    busy: section.model.isApplyingChanges
                                    checked: sessionRow.selected
                                    onToggled: section.model.toggleSelection(sessionRow.modelData.id)
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 20 - 150 - 80 - 80 - 4 * 12
                                    text: sessionRow.modelData.displayTitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: section.kivo.textPrimary
                                }
                                Cell { anchors.verticalCenter: parent.verticalCenter; width: 150; text: sessionRow.modelData.createdText }
                                Cell {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 80
                                    horizontalAlignment: Text.AlignRight
                                    text: sessionRow.modelData.messageCount
                                }
                                Cell {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 80
                                    horizontalAlignment: Text.AlignRight
                                    text: sessionRow.modelData.childMessageCount
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    AtticAlert {
        id: alert
        onAnswered: function(button) { if (button === 0) section.model.deleteSelected() }
    }

    Component.onCompleted: {
        model.refresh()
        model.loadFormats()
    }
}
