import QtQuick
import Kivo

// One of the bar's plain buttons: a symbol and a label on a faint rounded plate.
Rectangle {
    id: button

    property string symbol
    property string label
    property bool enabled: true
    signal clicked()
    readonly property var kivo: Appearance.kivo
    readonly property color ink: Qt.rgba(kivo.textSecondary.r, kivo.textSecondary.g, kivo.textSecondary.b,
                                         enabled ? 1 : 0.3)

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: 4
    color: Qt.rgba(kivo.surface.r, kivo.surface.g, kivo.surface.b, 0.3)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 9
            color: button.ink
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: button.ink
        }
    }
    TapHandler {
        enabled: button.enabled
        onTapped: button.clicked()
    }
}
