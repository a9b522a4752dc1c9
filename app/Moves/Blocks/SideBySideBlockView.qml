import QtQuick
import Kivo

// Two alternatives in two columns, titled by the block's labels ("Left" and "Right" when absent).
// The block's `left` and `right` texts are `leftContent` and `rightContent` here: an item's `left` and
// `right` are its anchor lines.
BlockCard {
    id: view
    property string leftContent
    property string rightContent
    property var leftLabel: undefined
    property var rightLabel: undefined

    padding: 0

    ComparisonColumns {
        leftTitle: typeof view.leftLabel === "string" ? view.leftLabel : "Left"
        leftText: view.leftContent
        rightTitle: typeof view.rightLabel === "string" ? view.rightLabel : "Right"
        rightText: view.rightContent
    }
}
