import QtQuick
import Kivo

// The outcome of a command: its headline (the success text in green, or "Command failed (exit N)."
// in orange) and its output, at most five lines, selectable. Nothing while there is no result.
Rectangle {
    id: box

    property var result: ({})  // HarnessSetupFrame.installResult: {} or {success, headline, output}
    readonly property bool hasResult: result !== undefined && result.headline !== undefined
    readonly property var kivo: Appearance.kivo

    visible: hasResult
    width: parent ? parent.width : implicitWidth
    implicitHeight: hasResult ? column.implicitHeight + 16 : 0
    radius: 6
    color: kivo.backgroundDark

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 4
        Text {
            width: parent.width
            text: box.hasResult ? box.result.headline : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 10
            font.weight: Font.Medium
            color: box.hasResult && box.result.success ? box.kivo.success : HarnessHelpers.orange
        }
        TextEdit {
            width: parent.width
            visible: box.hasResult && box.result.output !== ""
            readOnly: true
            selectByMouse: true
            text: box.hasResult ? box.result.output.split("\n").slice(0, 5).join("\n") : ""
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            color: box.kivo.textSecondary
        }
    }
}
