import QtQuick
import Kivo

// A quiet drawer panel with only its name, standing in until the drawer's own view is given. With a
// tab height it hangs from the top edge: the body above, a tab centred in the lowest strip that
// asks for the drawer to open or close.
Item {
    id: panel

    property string title
    property real tabHeight: 0
    property bool isExpanded: false
    readonly property var kivo: Appearance.kivo
    signal toggleRequested()

    CockpitShape {
        id: body
        width: parent.width
        height: parent.height - panel.tabHeight
        kind: panel.tabHeight > 0 ? CockpitShape.BottomRoundedRectangle : CockpitShape.TopRoundedRectangle
        cornerRadius: 10
        fillColor: panel.kivo.backgroundLight
        strokeColor: panel.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: panel.title
            color: panel.kivo.textTertiary
            font.pixelSize: 13
            font.letterSpacing: 2
            font.capitalization: Font.AllUppercase
        }
    }

    Item {
        visible: panel.tabHeight > 0
        width: 120
        height: panel.tabHeight
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        CockpitShape {
            anchors.fill: parent
            anchors.topMargin: -1
            kind: CockpitShape.TopEdgeTab
            cornerRadius: 10
            fillColor: panel.kivo.backgroundLight
            strokeColor: panel.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: panel.title
            color: panel.isExpanded ? panel.kivo.accent : panel.kivo.textSecondary
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.bold: true
            font.letterSpacing: 1.5
            font.capitalization: Font.AllUppercase
        }
        MouseArea {
            objectName: "drawerTab"
            anchors.fill: parent
            onClicked: panel.toggleRequested()
        }
    }
}
