import QtQuick
import Kivo

// A row of equal segments, one per option ({value, label}); the segment of `current` is marked.
// Choosing another one reports it through `activated` (the owner decides what is shown).
Rectangle {
    id: picker

    property var options: []
    property string current
    signal activated(string value)
    readonly property var kivo: Appearance.kivo

    // The width at which every label shows whole (each segment as wide as the widest one, chosen
    // and so semibold); an owner with room to spare can give the picker that much.
    readonly property real fittingWidth: {
        let widest = 0
        for (const option of options) widest = Math.max(widest, labelMetrics.advanceWidth(option.label))
        return 4 + options.length * (Math.ceil(widest) + 24)
    }

    implicitWidth: 400
    implicitHeight: 26
    radius: 6
    color: kivo.backgroundDark
    border.width: 1
    border.color: kivo.borderSubtle

    FontMetrics { id: labelMetrics; font.pixelSize: 12; font.weight: Font.DemiBold }

    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.options
            delegate: Rectangle {
                required property var modelData
                readonly property bool chosen: modelData.value === picker.current
                objectName: "segment_" + modelData.value
                width: (picker.width - 4) / Math.max(1, picker.options.length)
                height: parent.height
                radius: 5
                color: chosen ? picker.kivo.surface : "transparent"
                border.width: chosen ? 1 : 0
                border.color: Qt.rgba(picker.kivo.accent.r, picker.kivo.accent.g, picker.kivo.accent.b, 0.5)
                Text {
                    objectName: "label"
                    anchors.centerIn: parent
                    width: parent.width - 8
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: chosen ? Font.DemiBold : Font.Normal
                    color: chosen ? picker.kivo.textPrimary : picker.kivo.textSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (!parent.chosen) picker.activated(parent.modelData.value)
                }
            }
        }
    }
}
