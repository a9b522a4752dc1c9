import QtQuick
import QtQuick.Controls
import Kivo

// The log lines as one read-only, selectable block of monospaced text that wraps at the view's
// width and scrolls; `controller` keeps its document up to date and says when to show the end.
// Ctrl+F opens a find field (Enter: next, Shift+Enter: previous, Escape: close).
Item {
    id: view

    required property LiveLogViewerController controller
    readonly property var kivo: Appearance.kivo
    property alias textEdit: edit
    property alias findField: findField

    function scrollToEnd() {
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }
    function findNext(backward) {
        const text = findField.text
        const from = backward ? edit.selectionStart : edit.selectionEnd
        const at = view.controller.findText(text, from, backward)
        if (at >= 0) {
            edit.select(at, at + text.length)
            const r = edit.positionToRectangle(at)
            if (r.y < flick.contentY || r.y + r.height > flick.contentY + flick.height)
                flick.contentY = Math.max(0, Math.min(r.y - flick.height / 2, flick.contentHeight - flick.height))
        }
        return at
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: edit.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        TextEdit {
            id: edit
            width: flick.width
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            leftPadding: 10
            rightPadding: 10
            topPadding: 8
            bottomPadding: 8
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            color: view.kivo.textSecondary
            selectionColor: Qt.rgba(view.kivo.accent.r, view.kivo.accent.g, view.kivo.accent.b, 0.35)
            selectedTextColor: view.kivo.textPrimary
            Keys.onPressed: function(event) {
                if (event.key === Qt.Key_F && (event.modifiers & Qt.ControlModifier)) {
                    findBar.visible = true
                    findField.forceActiveFocus()
                    event.accepted = true
                }
            }
            Component.onCompleted: {
                view.controller.isDark = Qt.binding(function() { return edit.Appearance.isDark })
                view.controller.textDocument = edit.textDocument
            }
        }
    }

    Connections {
        target: view.controller
        function onScrollToEndRequested() { view.scrollToEnd() }
    }

    Rectangle {
        id: findBar
        visible: false
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        width: 180
        height: 24
        radius: 5
        color: view.kivo.surface
        border.width: 1
        border.color: view.kivo.borderSubtle
        TextInput {
            id: findField
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 11
            color: view.kivo.textPrimary
            clip: true
            Keys.onReturnPressed: function(event) { view.findNext(event.modifiers & Qt.ShiftModifier) }
            Keys.onEscapePressed: { findBar.visible = false; edit.forceActiveFocus() }
        }
    }
}
