import QtQuick
import QtQuick.Controls
import Kivo

// The entry browser: the type filters with their counts on the left; on the right the current
// entry (type badge, title, date and author, the nodes it is about, its Markdown), the actions
// (Copy, Export .md, Delete with a confirmation) and the pager. The overlay gives `overlay` and
// `content`; everything else comes from the model.
Item {
    id: root

    property var overlay: null
    property var content: ({})
    // The logic; one over the core unless given another.
    property EntryBrowserModel browser: EntryBrowserModel {}

    implicitWidth: 860
    implicitHeight: 560

    Binding {
        target: root.browser
        property: "content"
        value: root.content
        when: root.content !== undefined && root.content.entries !== undefined
    }
    Connections {
        target: root.browser
        function onDismissRequested() { if (root.overlay) root.overlay.dismiss() }
    }

    function kivoColor(name, alpha) {
        const c = Appearance.kivo[name]
        return Qt.rgba(c.r, c.g, c.b, alpha === undefined ? 1 : alpha)
    }

    Row {
        anchors.fill: parent

        // Left column: the filters.
        Rectangle {
            id: sidebar
            width: 220
            height: parent.height
            color: root.kivoColor("surface", 0.5)

            Column {
                anchors.fill: parent
                spacing: 4

                Text {
                    text: "Entries"
                    leftPadding: 16; rightPadding: 16; topPadding: 20; bottomPadding: 8
                    font.pixelSize: 10; font.bold: true; font.family: "monospace"; font.letterSpacing: 1.2
                    color: Appearance.kivo.textSecondary
                }

                Repeater {
                    model: root.browser.filters
                    delegate: Item {
                        required property var modelData
                        width: sidebar.width
                        height: 34
                        Rectangle {
                            anchors.fill: parent
                            anchors.leftMargin: 8; anchors.rightMargin: 8
                            radius: 6
                            color: modelData.selected ? root.kivoColor("accent", 0.15) : "transparent"
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 16
                            spacing: 10
                            Rectangle {
                                visible: modelData.type !== ""
                                width: 7; height: 7; radius: 3.5
                                anchors.verticalCenter: parent.verticalCenter
                                color: root.kivoColor(root.browser.accentColorName(modelData.type))
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: modelData.name
                                font.pixelSize: 13
                                font.weight: modelData.selected ? Font.DemiBold : Font.Normal
                                color: modelData.selected ? Appearance.kivo.textPrimary : Appearance.kivo.textSecondary
                                elide: Text.ElideRight
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.right: parent.right; anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.count
                            font.pixelSize: 11; font.weight: Font.Medium; font.family: "monospace"
                            color: root.kivoColor("textSecondary", 0.8)
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.browser.selectFilter(modelData.key)
                        }
                    }
                }
            }
        }

        Rectangle { width: 1; height: parent.height; color: root.kivoColor("border", 0.45) }

        // Right column: the current entry.
        Rectangle {
            id: detail
            width: parent.width - sidebar.width - 1
            height: parent.height
            color: Appearance.kivo.surface

            Column {
                id: header
                width: parent.width

                Item {
                    width: parent.width
                    height: headerColumn.height + 22 + 16

                    Column {
                        id: headerColumn
                        x: 24; y: 22
                        width: parent.width - 48 - 28 - 16
                        spacing: 12
                        visible: root.browser.hasCurrent

                        Rectangle {
                            readonly property string colorName: root.browser.accentColorName(root.browser.current.type || "")
                            width: badge.implicitWidth + 20
                            height: badge.implicitHeight + 8
                            radius: height / 2
                            color: root.kivoColor(colorName, 0.12)
                            border.width: 1
                            border.color: root.kivoColor(colorName, 0.4)
                            Text {
                                id: badge
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: root.browser.current.badge || ""
                                font.pixelSize: 11; font.bold: true; font.family: "monospace"
                                color: root.kivoColor(parent.colorName, 0.9)
                            }
                        }

                        Text {
                            textFormat: Text.PlainText
                            visible: root.browser.current.title !== undefined
                            width: parent.width
                            text: root.browser.current.title || ""
                            wrapMode: Text.Wrap
                            font.pixelSize: 22; font.weight: Font.DemiBold
                            color: Appearance.kivo.textPrimary
                        }

                        Row {
                            spacing: 6
                            Text {
                                textFormat: Text.PlainText
                                text: root.browser.current.date || ""
                                font.pixelSize: 12; font.family: "monospace"
                                color: Appearance.kivo.textTertiary
                            }
                            Text {
                                visible: root.browser.current.author !== undefined
                                text: "·"
                                color: Appearance.kivo.textTertiary
                            }
                            Text {
                                textFormat: Text.PlainText
                                visible: root.browser.current.author !== undefined
                                text: root.browser.current.author || ""
                                font.pixelSize: 12
                                color: Appearance.kivo.textTertiary
                            }
                        }

                        Flickable {
                            visible: root.browser.aboutNodes.length > 0
                            width: parent.width
                            height: chips.height
                            contentWidth: chips.width
                            clip: true
                            flickableDirection: Flickable.HorizontalFlick
                            Row {
                                id: chips
                                spacing: 8
                                Repeater {
                                    model: root.browser.aboutNodes
                                    delegate: Rectangle {
                                        required property var modelData
                                        required property int index
                                        readonly property string colorName: root.browser.nodeColorName(modelData.kind)
                                        width: chipText.implicitWidth + 20
                                        height: chipText.implicitHeight + 8
                                        radius: height / 2
                                        color: root.kivoColor(colorName, 0.12)
                                        border.width: 1
                                        border.color: root.kivoColor(colorName, 0.4)
                                        Text {
                                            id: chipText
                                            textFormat: Text.PlainText
                                            anchors.centerIn: parent
                                            text: modelData.name
                                            font.pixelSize: 11; font.bold: true; font.family: "monospace"
                                            color: root.kivoColor(parent.colorName, 0.9)
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            onClicked: root.browser.openNode(index)
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // Close.
                    Rectangle {
                        x: parent.width - 24 - width; y: 22
                        width: 28; height: 28; radius: 14
                        color: root.kivoColor("surfaceHover", 0.6)
                        border.width: 1
                        border.color: root.kivoColor("border", 0.5)
                        Text {
                            anchors.centerIn: parent
                            text: "\u2715"
                            font.pixelSize: 12; font.weight: Font.DemiBold
                            color: Appearance.kivo.textSecondary
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: if (root.overlay) root.overlay.dismiss()
                        }
                    }
                }

                Rectangle { width: parent.width; height: 1; color: root.kivoColor("borderSubtle", 0.55) }
            }

            // The content.
            Flickable {
                id: scroller
                anchors.top: header.bottom
                anchors.bottom: footer.top
                width: parent.width
                contentHeight: body.height
                clip: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Item {
                    id: body
                    width: scroller.width
                    height: (root.browser.hasCurrent ? markdown.implicitHeight : empty.implicitHeight) + 40
                    KivoMarkdownText {
                        id: markdown
                        visible: root.browser.hasCurrent
                        x: 24; y: 20
                        width: parent.width - 48
                        markdown: root.browser.contentMarkdown
                        font.pixelSize: 14
                        color: Appearance.kivo.textPrimary
                    }
                    Text {
                        id: empty
                        visible: !root.browser.hasCurrent
                        x: 24; y: 20
                        width: parent.width - 48
                        text: "No entries for this filter."
                        font.pixelSize: 13
                        color: Appearance.kivo.textSecondary
                    }
                }
            }

            Column {
                id: footer
                anchors.bottom: parent.bottom
                width: parent.width

                // The action bar.
                Rectangle {
                    width: parent.width
                    height: 40
                    color: root.kivoColor("surface", 0.3)
                    Rectangle { width: parent.width; height: 1; color: root.kivoColor("border", 0.2) }
                    Rectangle { width: parent.width; height: 1; anchors.bottom: parent.bottom; color: root.kivoColor("border", 0.2) }

                    component ActionButton: Rectangle {
                        id: button
                        property string label
                        property string glyph
                        property string colorName: "textSecondary"
                        property bool active: true
                        readonly property color ink: {
                            const c = Appearance.kivo[colorName]
                            return Qt.rgba(c.r, c.g, c.b, active ? 1 : 0.35)
                        }
                        signal activated()
                        width: buttonRow.implicitWidth + 16
                        height: buttonRow.implicitHeight + 8
                        radius: 4
                        color: Qt.rgba(Appearance.kivo.surface.r, Appearance.kivo.surface.g, Appearance.kivo.surface.b, 0.5)
                        Row {
                            id: buttonRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                textFormat: Text.PlainText
                                visible: button.glyph !== ""
                                anchors.verticalCenter: parent.verticalCenter
                                text: button.glyph
                                font.pixelSize: 9; font.bold: true
                                color: button.ink
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: button.label
                                font.pixelSize: 10; font.weight: Font.Medium; font.family: "monospace"
                                color: button.ink
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: button.active
                            onClicked: button.activated()
                        }
                    }

                    Row {
                        id: leftActions
                        x: 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        visible: !root.browser.confirmingDelete
                        ActionButton { label: "Copy"; glyph: "\u2750"; active: root.browser.hasCurrent; onActivated: root.browser.copy() }
                        ActionButton { label: "Export .md"; glyph: "\u2191"; active: root.browser.hasCurrent; onActivated: root.browser.exportMarkdown() }
                    }
                    // The last failed delete or export.
                    Text {
                        textFormat: Text.PlainText
                        anchors.left: leftActions.right; anchors.leftMargin: 12
                        anchors.right: rightActions.left; anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.browser.actionError !== "" && !root.browser.confirmingDelete
                        text: root.browser.actionError
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: Appearance.kivo.blocked
                    }
                    Row {
                        id: rightActions
                        anchors.right: parent.right; anchors.rightMargin: 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            visible: root.browser.confirmingDelete
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Delete this entry?"
                            font.pixelSize: 11
                            color: Appearance.kivo.textPrimary
                        }
                        ActionButton {
                            visible: root.browser.confirmingDelete
                            label: "Cancel"; glyph: ""
                            active: !root.browser.deleting
                            onActivated: root.browser.cancelDelete()
                        }
                        ActionButton {
                            label: root.browser.deleting ? "Deleting…" : "Delete"
                            glyph: "\u2715"
                            colorName: "blocked"
                            active: root.browser.hasCurrent && !root.browser.deleting
                            onActivated: root.browser.confirmingDelete ? root.browser.confirmDelete() : root.browser.requestDelete()
                        }
                    }
                }

                // The pager.
                Item {
                    width: parent.width
                    height: pager.implicitHeight + 28
                    Row {
                        id: pager
                        anchors.centerIn: parent
                        spacing: 14
                        Text {
                            text: "\u2039 Previous"
                            opacity: root.browser.canGoPrevious ? 1 : 0
                            font.pixelSize: 12
                            color: Appearance.kivo.textSecondary
                            MouseArea { anchors.fill: parent; enabled: root.browser.canGoPrevious; onClicked: root.browser.goPrevious() }
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: root.browser.position + " of " + root.browser.count
                            font.pixelSize: 12; font.weight: Font.Medium; font.family: "monospace"
                            color: Appearance.kivo.textSecondary
                        }
                        Text {
                            text: "Next \u203A"
                            opacity: root.browser.canGoNext ? 1 : 0
                            font.pixelSize: 12
                            color: Appearance.kivo.textSecondary
                            MouseArea { anchors.fill: parent; enabled: root.browser.canGoNext; onClicked: root.browser.goNext() }
                        }
                    }
                }
            }
        }
    }
}
