import QtQuick
import Kivo

// A cluster's progress: a thin bar of done, running and not started actions over a track, and
// the counts as a caption.
Item {
    id: indicator

    property int completedCount: 0
    property int inProgressCount: 0
    property int notStartedCount: 0

    readonly property var kivo: Appearance.kivo
    readonly property var widths: ActionsViews.progressWidths(completedCount, inProgressCount, notStartedCount,
                                                              bar.width)
    readonly property alias caption: captionText.text
    readonly property alias barWidth: bar.width

    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6

        Canvas {
            id: bar
            width: parent.width
            height: 6
            onPaint: {
                const ctx = getContext("2d")
                const k = indicator.kivo
                ctx.reset()
                ctx.beginPath()
                ctx.roundedRect(0, 0, width, height, 3, 3)
                ctx.clip()
                ctx.fillStyle = Qt.rgba(k.borderSubtle.r, k.borderSubtle.g, k.borderSubtle.b, 0.4)
                ctx.fillRect(0, 0, width, height)
                const fills = [Qt.rgba(k.success.r, k.success.g, k.success.b, 0.9),
                               Qt.rgba(k.accent.r, k.accent.g, k.accent.b, 0.9),
                               Qt.rgba(k.textSecondary.r, k.textSecondary.g, k.textSecondary.b, 0.35)]
                let x = 0
                for (let i = 0; i < 3; ++i) {
                    ctx.fillStyle = fills[i]
                    ctx.fillRect(x, 0, indicator.widths[i], height)
                    x += indicator.widths[i]
                }
            }
            Connections {
                target: indicator
                function onWidthsChanged() { bar.requestPaint() }
                function onKivoChanged() { bar.requestPaint() }
            }
        }

        Text {
            id: captionText
            text: ActionsViews.progressCaption(indicator.completedCount, indicator.inProgressCount,
                                               indicator.notStartedCount)
            font.family: "monospace"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: indicator.kivo.textSecondary
        }
    }
}
