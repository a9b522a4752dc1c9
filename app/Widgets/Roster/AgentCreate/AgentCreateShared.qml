import QtQuick
import Kivo

// What the create screen's views share: the palette of the subtree they are drawn in, a colour at a
// fraction of its opacity, the text face, and the red of missing values.
QtObject {
    readonly property var kivo: Appearance.kivo
    readonly property string face: "DejaVu Sans Mono"
    readonly property color red: "red"
    readonly property color green: kivo.success

    function tone(c, fraction) { return Qt.rgba(c.r, c.g, c.b, c.a * fraction) }
}
