import QtQuick
import Kivo

// One HUD corner card: a header with the widget's name over its mini view, on a chamfered panel.
// The whole card takes clicks; a click asks for the widget to come to the centre.
Item {
    id: card

    property string widgetId
    readonly property bool isHovered: hover.hovered
    readonly property var kivo: Appearance.kivo
    signal tapped()

    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20

    // A soft shadow all round lifts the card off the centre widget. Its corners are rounded by 17,
    // which keeps the shape inside the 10-point chamfers, so no dark corner shows past a cut.
    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        color: Qt.rgba(0, 0, 0, 0.25)
        radius: 8
        cornerRadius: 17
    }
    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 10
        fillColor: Qt.rgba(card.kivo.surface.r, card.kivo.surface.g, card.kivo.surface.b, 0.8)
        strokeColor: card.isHovered ? Qt.rgba(card.kivo.accent.r, card.kivo.accent.g, card.kivo.accent.b, 0.5)
                                    : card.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    Column {
        id: column
        x: 10
        y: 10
        spacing: 6

        Item {
            id: header
            width: Math.max(lead.implicitWidth + 8 + expand.width, mini.width)
            height: lead.implicitHeight

            Row {
                id: lead
                spacing: 8

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 4; radius: 2
                    color: card.kivo.accent
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: WidgetCatalogue.displayName(card.widgetId).toUpperCase()
                    color: card.kivo.accent
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                    font.bold: true
                    font.letterSpacing: 1.5
                }
            }
            SymbolIcon {
                id: expand
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.up.left.and.arrow.down.right"
                size: 8
                color: Qt.rgba(card.kivo.textSecondary.r, card.kivo.textSecondary.g, card.kivo.textSecondary.b, 0.5)
            }
        }
        Loader {
            id: mini
            sourceComponent: WidgetCatalogue.miniView(card.widgetId)
        }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: card.tapped() }
    // Claims every click inside the card, gaps included, so none falls through to the centre widget.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.NoButton }
}
