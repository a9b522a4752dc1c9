import QtQuick
import Kivo

// What the library views share: the palette, a colour at a fraction of its opacity, the text face,
// and the six card accents.
QtObject {
    readonly property var kivo: Appearance.kivo
    readonly property string face: "DejaVu Sans Mono"
    readonly property var accents: [kivo.accent, kivo.info, kivo.success, kivo.blocked, kivo.deepGreen,
                                    Qt.rgba(0.86, 0.56, 0.46, 1)]

    function tone(c, fraction) { return Qt.rgba(c.r, c.g, c.b, c.a * fraction) }
    function accentAt(index) { return accents[index % accents.length] }
}
