import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The strip between the gallery and the stream: in the party the format menu and "Clear Party", in
// a private thread "Back to Party"; always "Copy Conversation", which puts the transcript on the
// clipboard (through `copyTranscript`) and shows "Copied" for a moment and a half. While work runs
// in the conversation shown, "Stop" ends it ("Stopping…" until the core has stopped every program).
Rectangle {
    id: toolbar

    property bool isPrivate: false
    property bool canClearParty: false
    property bool hasMessages: false
    property bool roundRunning: false
    property bool roundStopping: false
    // Formats as maps {id, name}; the selected one's id.
    property var availableFormats: []
    property string selectedFormatId
    // Puts the transcript on the clipboard.
    property var copyTranscript: function() {}
    property bool isCopied: false

    signal selectFormat(string formatId)
    signal clearParty()
    signal stopRound()
    signal returnToParty()

    readonly property var kivo: Appearance.kivo
    readonly property alias formatMenu: formatMenu
    // The actions with their words, beside the format control or "Back to Party", and 16 points
    // between them: where the strip is narrower, the chips show their symbols alone, so that Stop
    // and the chips never reach over the control on the left.
    readonly property real fullActionsWidth: (stopButton.visible ? stopButton.width + 12 : 0)
                                             + (isPrivate ? 0 : 12 + chipWidth("Clear Party")) + chipWidth("Copy Conversation")
    readonly property real leadingWidth: isPrivate ? backToParty.width : formatControl.implicitWidth
    readonly property bool compact: fullActionsWidth + leadingWidth + 16 > width - 48
    function chipWidth(label) { return chipMetrics.advanceWidth(label) + 9 + 4 + 16 }
    FontMetrics { id: chipMetrics; font.family: "DejaVu Sans Mono"; font.pixelSize: 10; font.weight: Font.Medium }
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    function copy() {
        toolbar.copyTranscript()
        toolbar.isCopied = true
        // Every press ends its own confirmation; none is cancelled.
        const reset = Qt.createQmlObject('import QtQuick; Timer { interval: 1500; running: true }', toolbar)
        reset.triggered.connect(function() { toolbar.isCopied = false; reset.destroy() })
    }

    implicitHeight: 8 + 22 + 8
    color: faded(kivo.surface, 0.3)

    component Hairline: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Qt.rgba(Appearance.kivo.border.r, Appearance.kivo.border.g, Appearance.kivo.border.b, 0.2)
    }
    component ChipButton: Item {
        id: chip
        property string symbol
        property string text
        property bool active: true
        // A change of the label fades it in and eases the chip to its new width (0.2 s, in and out).
        property bool animatesLabel: false
        // Its symbol alone, where the strip has no room for its words.
        property bool compact: false
        signal pressed()
        width: chipRow.implicitWidth + 16
        height: chipRow.implicitHeight + 8
        onTextChanged: if (animatesLabel) labelIn.restart()
        Behavior on width {
            enabled: chip.animatesLabel
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }
        NumberAnimation { id: labelIn; target: chipRow; property: "shown"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
        Rectangle { anchors.fill: parent; radius: 4; color: Qt.rgba(Appearance.kivo.surface.r, Appearance.kivo.surface.g, Appearance.kivo.surface.b, 0.5) }
        Row {
            id: chipRow
            objectName: "chipLabel"
            property real shown: 1
            anchors.centerIn: parent
            spacing: 4
            opacity: (chip.active ? 0.75 : 0.3) * shown
            SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: chip.symbol; size: 9; color: Appearance.kivo.textSecondary }
            Text {
                visible: !chip.compact
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: chip.text
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Appearance.kivo.textSecondary
            }
        }
        MouseArea { anchors.fill: parent; enabled: chip.active; onClicked: chip.pressed() }
    }

    Hairline { anchors.top: parent.top }
    Hairline { anchors.bottom: parent.bottom }

    Item {
        anchors.fill: parent
        anchors.leftMargin: toolbar.compact ? 12 : 24
        anchors.rightMargin: toolbar.compact ? 12 : 24

        Row {
            id: formatControl
            objectName: "formatControl"
            visible: !toolbar.isPrivate
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                objectName: "formatLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: "Format"
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: toolbar.kivo.textSecondary
                opacity: 0.75
                MouseArea { anchors.fill: parent; onClicked: formatMenu.popup(parent, 0, parent.height + 4) }
            }
            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 16; color: toolbar.faded(toolbar.kivo.border, 0.5) }
        }
        Item {
            id: backToParty
            objectName: "backToParty"
            visible: toolbar.isPrivate
            anchors.verticalCenter: parent.verticalCenter
            width: backRow.implicitWidth + 16
            height: backRow.implicitHeight + 8
            Rectangle { anchors.fill: parent; radius: height / 2; color: toolbar.faded(toolbar.kivo.accent, 0.1) }
            Row {
                id: backRow
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "arrow.left"; size: 10; color: toolbar.kivo.accent }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Back to Party"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: toolbar.kivo.accent
                }
            }
            MouseArea { anchors.fill: parent; onClicked: toolbar.returnToParty() }
        }

        Row {
            id: actions
            objectName: "toolbarActions"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Item {
                id: stopButton
                objectName: "stopRound"
                visible: toolbar.roundRunning
                anchors.verticalCenter: parent.verticalCenter
                width: stopRow.implicitWidth + 16
                height: stopRow.implicitHeight + 8
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: toolbar.faded(toolbar.kivo.error, stopArea.containsMouse ? 0.22 : 0.12)
                    border.width: 1
                    border.color: toolbar.faded(toolbar.kivo.error, 0.5)
                }
                Row {
                    id: stopRow
                    anchors.centerIn: parent
                    spacing: 4
                    opacity: toolbar.roundStopping ? 0.6 : 1
                    SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "xmark.octagon.fill"; size: 9; color: toolbar.kivo.error }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: toolbar.roundStopping ? "Stopping…" : "Stop"
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 10
                        font.weight: Font.Bold
                        color: toolbar.kivo.error
                    }
                }
                MouseArea {
                    id: stopArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !toolbar.roundStopping
                    onClicked: toolbar.stopRound()
                }
            }
            ChipButton {
                objectName: "clearParty"
                compact: toolbar.compact
                visible: !toolbar.isPrivate
                symbol: "xmark.circle"
                text: "Clear Party"
                active: toolbar.canClearParty
                onPressed: toolbar.clearParty()
            }
            ChipButton {
                objectName: "copyConversation"
                symbol: toolbar.isCopied ? "checkmark" : "doc.on.doc"
                text: toolbar.isCopied ? "Copied" : "Copy Conversation"
                animatesLabel: true
                compact: toolbar.compact
                active: toolbar.hasMessages
                onPressed: toolbar.copy()
            }
        }
    }

    Menu {
        id: formatMenu
        Instantiator {
            model: toolbar.availableFormats
            onObjectAdded: function(index, object) { formatMenu.insertItem(index, object) }
            onObjectRemoved: function(index, object) { formatMenu.removeItem(object) }
            delegate: MenuItem {
                required property var modelData
                text: modelData.name
                checkable: false
                icon.source: ""
                indicator: null
                contentItem: Row {
                    spacing: 8
                    Text { text: modelData.name; textFormat: Text.PlainText; font.pixelSize: 12; color: toolbar.kivo.textPrimary }
                    SymbolIcon {
                        visible: modelData.id === toolbar.selectedFormatId
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark"
                        size: 11
                        color: toolbar.kivo.textPrimary
                    }
                }
                onTriggered: toolbar.selectFormat(modelData.id)
            }
        }
    }
}
