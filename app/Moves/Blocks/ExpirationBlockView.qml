import QtQuick
import Kivo

// A countdown to the moment the move stops being answerable. The remaining time is read from the
// clock when the view appears and then once a second while it is visible; it never goes below 0,
// and at 0 (or for an unreadable moment) the card shows "Expired" in the error colour.
BlockCard {
    id: view

    // A binding that reads the clock through a call passes its revision here as well, so it is
    // evaluated again when the clock changes (the QML compiler drops a read whose value is left
    // unused, as the left side of a comma).
    function following(revision, value) { return value }

    property string expiresAt
    property var message: undefined
    // Seconds left; 0 until the view is first shown.
    property real timeRemaining: 0
    readonly property bool ticking: tick.running

    readonly property bool hasMessage: message !== undefined && message !== null
    readonly property bool running: timeRemaining > 0
    readonly property color statusColor: DisplayBlocks.tone(DisplayBlocks.countdownTint(timeRemaining), Appearance.isDark)
    readonly property bool shown: visible && Window.window !== null && Window.window.visible
    readonly property var kivo: Appearance.kivo

    function refresh() {
        timeRemaining = DisplayBlocks.secondsRemaining(expiresAt)
    }

    onShownChanged: if (shown) refresh()
    onExpiresAtChanged: if (shown) refresh()
    Component.onCompleted: if (shown) refresh()

    fill: statusColor
    fillOpacity: 0.05
    borderColor: statusColor
    borderOpacity: 0.3

    // A test that moves the pinned clock sees the new remaining time at once.
    Connections {
        target: DisplayBlocks
        function onClockChanged() {
            if (view.shown) view.refresh()
        }
    }

    Timer {
        id: tick
        interval: 1000
        repeat: true
        running: view.shown
        onTriggered: view.refresh()
    }

    Item {
        width: parent.width
        height: Math.max(iconSquare.height, lines.implicitHeight)

        Rectangle {
            id: iconSquare
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 6
            color: Qt.alpha(view.statusColor, 0.15)
            SymbolIcon {
                objectName: "symbol"
                anchors.centerIn: parent
                name: view.running ? "clock" : "clock.badge.xmark"
                color: view.statusColor
                size: 16
            }
        }
        Column {
            id: lines
            anchors.verticalCenter: parent.verticalCenter
            x: iconSquare.width + 12
            width: expiry.x - 12 - x
            spacing: 2
            Text {
                objectName: "message"
                visible: view.hasMessage
                width: parent.width
                text: view.hasMessage ? view.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "countdown"
                textFormat: Text.PlainText
                width: parent.width
                text: DisplayBlocks.countdownText(view.timeRemaining)
                font.family: "monospace"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: view.statusColor
            }
        }
        Text {
            id: expiry
            objectName: "expiry"
            textFormat: Text.PlainText
            visible: view.running
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? implicitWidth : 0
            text: view.running ? view.following(DisplayBlocks.clockRevision, DisplayBlocks.expiryText(view.expiresAt)) : ""
            font.pixelSize: 10
            color: view.kivo.textTertiary
        }
    }
}
