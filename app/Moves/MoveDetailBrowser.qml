import QtQuick
import QtQuick.Controls
import Kivo

// The move browser: the stack of moves newest first on the left; on the right the selected move's
// title, lede, date and agent, every block with the recorded answers in place of the controls, and
// the pager. Read-only. The overlay gives `overlay`, whose content the model reads; everything else
// comes from the model.
Item {
    id: root

    property var overlay: null
    // The logic; one over the core unless given another.
    property MoveBrowserModel browser: MoveBrowserModel {}
    // The shown move's header, built once per change (each read of the model's property builds it
    // anew).
    readonly property var current: browser.current

    implicitWidth: 860
    implicitHeight: 560

    function kivoColor(name, alpha) {
        const c = Appearance.kivo[name]
        return Qt.rgba(c.r, c.g, c.b, alpha === undefined ? 1 : alpha)
    }
    // The sidebar rows' colours, worked out once for all the rows.
    readonly property color selectedRowColor: kivoColor("accent", 0.15)
    readonly property color rowTimeColor: kivoColor("textSecondary", 0.6)

    Row {
        anchors.fill: parent

        // The stack.
        Rectangle {
            id: sidebar
            width: 220
            height: parent.height
            color: root.kivoColor("surface", 0.5)

            Text {
                id: heading
                text: qsTr("Moves")
                leftPadding: 16; rightPadding: 16; topPadding: 20; bottomPadding: 8
                font.pixelSize: 10; font.bold: true; font.family: "monospace"; font.letterSpacing: 1.2
                color: Appearance.kivo.textSecondary
            }

            // A row per move, built only while in sight (a stack of a thousand moves shows a few
            // dozen); it scrolls when the stack is taller than the window.
            ListView {
                id: rowList
                objectName: "rows"
                y: heading.height + spacing
                width: sidebar.width
                height: Math.max(0, parent.height - y)
                spacing: 4
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // Rows beyond the edge are built as they scroll in, not ahead with the first frame.
                cacheBuffer: 0
                model: root.browser.rowModel
                // One handler for every row, on the list's content (where it lands, as the rows):
                // the tap's row is the one under it, none in the gaps between them.
                TapHandler {
                    onTapped: function(point) {
                        const at = rowList.indexAt(point.position.x, point.position.y)
                        if (at >= 0) root.browser.select(at)
                    }
                }
                // Placed one under the other as a column with a spacing of 8 would place them,
                // without a positioner of its own on every row.
                delegate: Item {
                    id: row
                    required property string title
                    required property string time
                    required property int dots
                    required property bool selected
                    required property int index
                    objectName: "row" + index
                    width: sidebar.width
                    height: dotRow.y + dotRow.height + 8

                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 8; anchors.rightMargin: 8
                        radius: 6
                        color: row.selected ? root.selectedRowColor : "transparent"
                    }
                    Text {
                        id: rowTitle
                        x: 16; y: 8
                        width: parent.width - 32
                        text: row.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        font.weight: row.selected ? Font.DemiBold : Font.Normal
                        color: row.selected ? Appearance.kivo.textPrimary : Appearance.kivo.textSecondary
                    }
                    Text {
                        id: rowTime
                        textFormat: Text.PlainText
                        x: 16; y: rowTitle.y + rowTitle.height + 8
                        text: row.time
                        font.pixelSize: 10; font.family: "monospace"
                        color: root.rowTimeColor
                    }
                    DotRow {
                        id: dotRow
                        x: 16; y: rowTime.y + rowTime.height + 8
                        count: row.dots
                        diameter: 5
                        spacing: 3
                        color: Appearance.kivo.success
                    }
                }
            }
        }

        Rectangle { width: 1; height: parent.height; color: root.kivoColor("border", 0.45) }

        // The selected move.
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
                    height: Math.max(headerColumn.height, 28) + 22 + 16

                    Column {
                        id: headerColumn
                        x: 24; y: 22
                        width: parent.width - 48 - 28 - 16
                        spacing: 12
                        visible: root.browser.hasCurrent

                        Text {
                            objectName: "title"
                            width: parent.width
                            text: root.current.title || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 22; font.weight: Font.DemiBold
                            color: Appearance.kivo.textPrimary
                        }
                        Text {
                            objectName: "lede"
                            visible: root.current.lede !== undefined
                            width: parent.width
                            text: root.current.lede || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: font.pixelSize + 6
                            font.pixelSize: 14
                            color: root.kivoColor("textPrimary", 0.92)
                        }
                        Row {
                            spacing: 6
                            Text {
                                objectName: "date"
                                textFormat: Text.PlainText
                                text: root.current.date || ""
                                font.pixelSize: 12; font.family: "monospace"
                                color: Appearance.kivo.textTertiary
                            }
                            Text { text: "·"; color: Appearance.kivo.textTertiary }
                            Text {
                                objectName: "agent"
                                textFormat: Text.PlainText
                                text: root.current.agentName || ""
                                font.pixelSize: 12
                                color: Appearance.kivo.textTertiary
                            }
                        }
                    }

                    // Close.
                    Rectangle {
                        objectName: "close"
                        x: parent.width - 24 - width; y: 22
                        width: 28; height: 28; radius: 14
                        color: root.kivoColor("surfaceHover", 0.6)
                        border.width: 1
                        border.color: root.kivoColor("border", 0.5)
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 12
                            color: Appearance.kivo.textSecondary
                        }
                        TapHandler { onTapped: if (root.overlay) root.overlay.dismiss() }
                    }
                }

                Rectangle { width: parent.width; height: 1; color: root.kivoColor("borderSubtle", 0.55) }
            }

            // The blocks: a row per block (a section's label, then its children), built only
            // while in sight.
            ListView {
                id: scroller
                objectName: "scroller"
                anchors.top: header.bottom
                anchors.bottom: footer.top
                width: parent.width
                clip: true
                cacheBuffer: 0
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                model: root.browser.blockRows
                // The first row's gap holds the room above the blocks; this is the room below.
                footer: Item { height: 20 }
                header: root.browser.hasCurrent ? null : emptyStack
                delegate: Item {
                    id: blockRow
                    required property var entry
                    required property int gap
                    width: ListView.view.width
                    height: gap + block.height
                    MoveDetailBrowserBlock {
                        id: block
                        x: 24; y: blockRow.gap
                        width: blockRow.width - 48
                        entry: blockRow.entry
                    }
                }

                Component {
                    id: emptyStack
                    Item {
                        width: scroller.width
                        height: empty.implicitHeight + 20
                        Text {
                            id: empty
                            x: 24; y: 20
                            width: parent.width - 48
                            text: qsTr("No moves in this stack.")
                            font.pixelSize: 13
                            color: Appearance.kivo.textSecondary
                        }
                    }
                }
            }

            Column {
                id: footer
                anchors.bottom: parent.bottom
                width: parent.width

                Rectangle { width: parent.width; height: 1; color: root.kivoColor("borderSubtle", 0.45) }

                // The pager.
                Item {
                    width: parent.width
                    height: pager.implicitHeight + 28

                    component PagerButton: Item {
                        id: button
                        property string label
                        property bool symbolFirst: true
                        property bool available: true
                        signal activated()
                        implicitWidth: content.implicitWidth
                        implicitHeight: content.implicitHeight
                        opacity: available ? 1 : 0
                        Row {
                            id: content
                            spacing: 4
                            layoutDirection: button.symbolFirst ? Qt.LeftToRight : Qt.RightToLeft
                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron.right"
                                // The one chevron serves both ways.
                                rotation: button.symbolFirst ? 180 : 0
                                size: 12
                                color: Appearance.kivo.textSecondary
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: button.label
                                font.pixelSize: 12
                                color: Appearance.kivo.textSecondary
                            }
                        }
                        TapHandler {
                            enabled: button.available
                            onTapped: button.activated()
                        }
                    }

                    Row {
                        id: pager
                        anchors.centerIn: parent
                        spacing: 14
                        PagerButton {
                            objectName: "previous"
                            label: qsTr("Previous")
                            available: root.browser.canGoPrevious
                            Accessible.ignored: !available
                            onActivated: root.browser.goPrevious()
                        }
                        Text {
                            objectName: "position"
                            textFormat: Text.PlainText
                            text: root.browser.positionText
                            font.pixelSize: 12; font.weight: Font.Medium; font.family: "monospace"
                            color: Appearance.kivo.textSecondary
                        }
                        PagerButton {
                            objectName: "next"
                            label: qsTr("Next")
                            symbolFirst: false
                            available: root.browser.canGoNext
                            Accessible.ignored: !available
                            onActivated: root.browser.goNext()
                        }
                    }
                }
            }
        }
    }

    // Last, so that they complete first (QML completes a view's objects in the reverse of their
    // order): the model reads the overlay's moves before the lists and texts above have completed,
    // and these are laid out once, with the moves, not first empty ("0 of 0", the empty stack's
    // note) and then again. The reports are followed before the first one.
    Binding {
        target: root.browser
        property: "source"
        value: root.overlay
    }
    Connections {
        target: root.browser
        function onSelectionReported(move) { if (root.overlay) root.overlay.selectMove(move) }
    }
}
