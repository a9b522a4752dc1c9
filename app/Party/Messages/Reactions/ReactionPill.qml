import QtQuick
import Kivo

// One reaction bucket as a capsule: the emoji, and "x" with the count from two reactors on;
// tinted with the accent while the viewer is among the reactors.
Rectangle {
    id: pill
    // {emoji, count, viewerSelected}
    property var bucket: ({ emoji: "", count: 0, viewerSelected: false })
    readonly property var kivo: Appearance.kivo
    readonly property bool selected: bucket.viewerSelected === true
    readonly property string countText: bucket.count >= 2 ? "x" + bucket.count : ""

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: selected ? Qt.alpha(kivo.accent, 0.18) : Qt.alpha(kivo.surface, 0.72)
    border.width: 1
    border.color: selected ? Qt.alpha(kivo.accent, 0.7) : Qt.alpha(kivo.borderSubtle, 0.35)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "pillEmoji"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.bucket.emoji
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: pill.kivo.textPrimary
        }
        Text {
            objectName: "pillCount"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.countText !== ""
            text: pill.countText
            textFormat: Text.PlainText
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: pill.selected ? pill.kivo.accent : pill.kivo.textSecondary
        }
    }
}
