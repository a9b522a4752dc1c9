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
    function tint(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6

        ClusterProgressBar {
            id: bar
            width: parent.width
            height: 6
            completedCount: indicator.completedCount
            inProgressCount: indicator.inProgressCount
            notStartedCount: indicator.notStartedCount
            trackColor: indicator.tint(indicator.kivo.borderSubtle, 0.4)
            completedColor: indicator.tint(indicator.kivo.success, 0.9)
            inProgressColor: indicator.tint(indicator.kivo.accent, 0.9)
            notStartedColor: indicator.tint(indicator.kivo.textSecondary, 0.35)
        }

        Text {
            id: captionText
            textFormat: Text.PlainText
            text: ActionsViews.progressCaption(indicator.completedCount, indicator.inProgressCount,
                                               indicator.notStartedCount)
            font.family: "monospace"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: indicator.kivo.textSecondary
        }
    }
}
