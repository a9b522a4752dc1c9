import QtQuick
import QtQuick.Controls
import Kivo

// The Compute section's action button: a label (with an optional symbol, or a spinner while `spinning`)
// on a rounded fill. `filled` draws it in the accent colour and wins over `tint`; with a tint it is
// drawn in that colour; otherwise it is neutral on the surface colour. Disabled, it fades.
Item {
    id: button

    property string title
    property string icon
    property color tint: "transparent"
    property bool filled: false
    property bool spinning: false
    signal clicked()

    readonly property var kivo: Appearance.kivo
    readonly property bool tinted: !filled && tint.a > 0
    readonly property color base: filled ? kivo.accent : tinted ? tint : kivo.textPrimary
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    implicitWidth: row.implicitWidth + 28
    implicitHeight: Math.max(row.implicitHeight, 14) + 16
    opacity: area.pressed ? 0.8 : 1
    Accessible.role: Accessible.Button
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.filled || button.tinted ? button.alpha(button.base, button.enabled ? 0.1 : 0.05)
                                               : button.alpha(button.kivo.surface, button.enabled ? 1 : 0.5)
        border.width: 1
        border.color: button.filled || button.tinted ? button.alpha(button.base, button.enabled ? 0.5 : 0.15)
                                                      : button.alpha(button.kivo.borderSubtle, button.enabled ? 1 : 0.3)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        // On a light background the accent is too pale for a label: a darker shade of it there.
        readonly property color labelBase: button.filled && !Appearance.isDark ? Qt.darker(button.base, 1.7) : button.base
        readonly property color ink: button.filled || button.tinted
                                     ? button.alpha(labelBase, button.enabled ? 1 : 0.3)
                                     : button.enabled ? button.kivo.textPrimary : button.alpha(button.kivo.textSecondary, 0.5)
        BusyIndicator {
            objectName: "spinner"
            visible: button.spinning
            running: visible
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
        }
        SymbolIcon {
            visible: !button.spinning && button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: button.icon
            size: 10
            color: row.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: row.ink
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
