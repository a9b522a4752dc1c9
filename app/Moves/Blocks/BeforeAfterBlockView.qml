import QtQuick
import Kivo

// A state before and after a proposed change, in two columns, with an optional caption above.
BlockCard {
    id: view
    property string before
    property string after
    property var label: undefined

    padding: 0
    spacing: 8

    Text {
        objectName: "caption"
        visible: typeof view.label === "string"
        width: parent.width
        text: visible ? view.label : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Appearance.kivo.textSecondary
    }
    ComparisonColumns {
        leftTitle: "Before"
        leftText: view.before
        leftDot: Appearance.kivo.textSecondary
        rightTitle: "After"
        rightText: view.after
        rightDot: Appearance.kivo.success
    }
}
