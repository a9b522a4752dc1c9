import QtQuick
import Kivo

// The program status of a setup panel: "Ready" (green), "Missing" (secondary text), "Invalid"
// (orange), each with its symbol.
Row {
    id: badge

    property string status: "missing"
    readonly property color tint: status === "ready" ? Appearance.kivo.success
                                : status === "missing" ? Appearance.kivo.textSecondary : HarnessHelpers.orange
    spacing: 8

    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: HarnessHelpers.statusIconOf(badge.status)
        size: 14
        color: badge.tint
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: HarnessHelpers.statusLabelOf(badge.status)
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: badge.tint
    }
}
