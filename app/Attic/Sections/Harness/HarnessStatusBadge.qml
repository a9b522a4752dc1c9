import QtQuick
import Kivo

// The program status of a setup panel: "Ready" (green), "Missing" (secondary text), "Invalid"
// (orange), each with its symbol; "signedOut" (a program that is there but not signed in) reads
// "Not signed in" in orange, so the header never says "Ready" over a sign-in block that says no.
Row {
    id: badge

    property string status: "missing"
    readonly property bool signedOut: status === "signedOut"
    readonly property color tint: signedOut ? HarnessHelpers.orange : status === "ready" ? Appearance.kivo.success
                                : status === "missing" ? Appearance.kivo.textSecondary : HarnessHelpers.orange
    spacing: 8

    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: badge.signedOut ? "exclamationmark.triangle.fill" : HarnessHelpers.statusIconOf(badge.status)
        size: 14
        color: badge.tint
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: badge.signedOut ? "Not signed in" : HarnessHelpers.statusLabelOf(badge.status)
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: badge.tint
    }
}
