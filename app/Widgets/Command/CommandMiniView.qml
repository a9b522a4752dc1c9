import QtQuick
import Kivo

// The command widget in a HUD corner: recentre and reset, at once. Sized by its buttons.
Column {
    id: mini

    readonly property alias actions: actions

    spacing: 6

    CommandActions { id: actions }

    Repeater {
        model: actions.miniButtons
        MiniCommandButton {
            objectName: "mini_" + modelData.label
            icon: modelData.icon
            label: modelData.label
            onTriggered: actions.perform(modelData.effect)
        }
    }
}
