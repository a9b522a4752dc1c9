import QtQuick
import Kivo

// The settings sidebar: a small title and one row per section, all seven in their order. The row of
// `selection` is marked; a click on a row asks for its section through `selectionRequested`.
Rectangle {
    id: sidebar

    property string selection: AtticSections.first
    signal selectionRequested(string section)
    readonly property var sidebarSections: AtticSections.sections
    readonly property alias rows: rows

    readonly property var kivo: Appearance.kivo
    color: Qt.rgba(kivo.surface.r, kivo.surface.g, kivo.surface.b, kivo.surface.a * 0.5)

    Column {
        width: parent.width
        spacing: 4
        Text {
            // 20 above and 8 below the title, with the column's own 4 after it.
            topPadding: 20
            bottomPadding: 4
            leftPadding: 16
            rightPadding: 16
            text: "Attic"
            textFormat: Text.PlainText
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.bold: true
            font.letterSpacing: 1.2
            color: sidebar.kivo.textSecondary
        }
        Repeater {
            id: rows
            model: sidebar.sidebarSections
            AtticSidebarRow {
                required property var modelData
                width: sidebar.width
                section: modelData.id
                isSelected: sidebar.selection === modelData.id
                onAction: sidebar.selectionRequested(modelData.id)
            }
        }
    }
}
