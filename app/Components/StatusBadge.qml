import QtQuick

// A small capsule naming a state in a colour: the label in semibold monospaced type over the same
// colour at 15 %. A plain view: no state, no input.
Item {
    id: badge

    enum Size { Compact, Regular }

    property string label
    property color color
    property int size: StatusBadge.Regular

    readonly property bool compact: size === StatusBadge.Compact
    readonly property real horizontalPadding: compact ? 6 : 8
    readonly property real verticalPadding: compact ? 3 : 4

    implicitWidth: (label.length > 0 ? text.implicitWidth : 0) + 2 * horizontalPadding
    implicitHeight: (label.length > 0 ? text.implicitHeight : 0) + 2 * verticalPadding

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.15)
    }

    Text {
        id: text
        textFormat: Text.PlainText
        x: badge.horizontalPadding
        y: badge.verticalPadding
        visible: badge.label.length > 0
        text: badge.label
        color: badge.color
        font.family: "monospace"
        font.pixelSize: badge.compact ? 9 : 10
        font.weight: Font.DemiBold
    }
}
