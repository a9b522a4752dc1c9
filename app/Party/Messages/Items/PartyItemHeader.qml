import QtQuick
import Kivo

// The first row of an item card: the title on the left, the time (as given, maybe empty) on the
// right.
Item {
    id: header

    property string title
    property color tint: kivo.textPrimary
    property string timestampString
    // Weight of the title's colour for the time text; the message view's header is a little fainter.
    property real timestampOpacity: 0.55

    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitWidth: titleText.implicitWidth + timeText.implicitWidth + 40
    implicitHeight: Math.max(titleText.implicitHeight, timeText.implicitHeight) + 20

    Text {
        id: titleText
        objectName: "title"
        textFormat: Text.PlainText
        x: 16
        y: 12 + (parent.height - 20 - implicitHeight) / 2
        width: Math.min(implicitWidth, Math.max(0, header.width - 32 - (timeText.text.length > 0 ? timeText.implicitWidth + 8 : 0)))
        elide: Text.ElideRight
        text: header.title
        color: header.tint
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    Text {
        id: timeText
        objectName: "time"
        textFormat: Text.PlainText
        x: header.width - 16 - implicitWidth
        y: 12 + (parent.height - 20 - implicitHeight) / 2
        text: header.timestampString
        color: Qt.rgba(header.kivo.textSecondary.r, header.kivo.textSecondary.g, header.kivo.textSecondary.b,
                       header.timestampOpacity)
        font.family: "monospace"
        font.pixelSize: 10
    }
}
