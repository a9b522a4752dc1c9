import QtQuick
import Kivo

// How far the agent is through its level: a 4-point chamfered track with the accent fill (and its
// glow) from the leading edge; xp is clamped to 0...1, anything not finite shows an empty bar.
Item {
    id: indicator

    property real xp: 0
    readonly property real fraction: AgentLevel.fraction(xp)
    readonly property alias fill: fill
    readonly property var kivo: Appearance.kivo

    implicitHeight: 4

    CockpitShape {
        anchors.fill: parent
        chamfer: 2
        fillColor: indicator.kivo.surface
    }
    Glow {
        x: -extent
        y: -extent
        width: fill.width + 2 * extent
        height: parent.height + 2 * extent
        visible: fill.width > 0
        color: Qt.rgba(indicator.kivo.accent.r, indicator.kivo.accent.g, indicator.kivo.accent.b, 0.5)
        radius: 2
    }
    CockpitShape {
        id: fill
        width: indicator.fraction * indicator.width
        height: parent.height
        visible: width > 0
        chamfer: 2
        fillColor: indicator.kivo.accent
    }
}
