import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One setting that is on or off: its title and a line that explains it, with a switch at the
// trailing edge; in a row too narrow for the words beside the switch (the Attic of a small window),
// the switch goes under them, so that the words keep the row's width and no word is cut. The switch
// always shows `isOn`; flipping it reports the new value through `toggled`, and the owner stores it
// (the stored value then comes back through `isOn`).
Item {
    id: row

    property string title
    property string description
    property bool isOn: false
    signal toggled(bool value)

    readonly property var kivo: Appearance.kivo
    readonly property alias toggle: toggle

    // The least width the words take beside the switch.
    readonly property real wordsWidth: 160
    readonly property bool stacked: width > 0 && width - 12 - toggle.width < wordsWidth
    implicitWidth: texts.implicitWidth + 12 + toggle.width
    implicitHeight: stacked ? texts.implicitHeight + 8 + toggle.height : Math.max(texts.implicitHeight, toggle.height)

    Column {
        id: texts
        y: row.stacked ? 0 : (row.height - height) / 2
        width: row.stacked ? row.width : row.width - 12 - toggle.width
        spacing: 4
        Text {
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.Medium
            color: row.kivo.textPrimary
        }
        Text {
            width: parent.width
            text: row.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: row.kivo.textSecondary
        }
    }

    Switch {
        id: toggle
        objectName: "toggle"
        x: row.stacked ? 0 : row.width - width
        y: row.stacked ? texts.height + 8 : (row.height - height) / 2
        width: 34
        height: 20
        padding: 0
        // A click leaves the keyboard where it was (the cockpit's S and Space keep working).
        focusPolicy: Qt.TabFocus
        checked: row.isOn
        Accessible.name: row.title
        onToggled: {
            const value = checked
            // The switch follows the owner's value again, whatever the owner does with this one.
            checked = Qt.binding(() => row.isOn)
            row.toggled(value)
        }
        indicator: Rectangle {
            x: 0
            y: 0
            width: toggle.width
            height: toggle.height
            radius: height / 2
            color: toggle.checked ? row.kivo.accent : Qt.rgba(row.kivo.textSecondary.r, row.kivo.textSecondary.g,
                                                              row.kivo.textSecondary.b, 0.3)
            opacity: toggle.enabled ? 1 : 0.5
            Rectangle {
                width: 16
                height: 16
                radius: 8
                y: 2
                x: toggle.checked ? parent.width - width - 2 : 2
                color: "white"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.12)
                Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
            }
        }
        contentItem: Item {}
    }
}
