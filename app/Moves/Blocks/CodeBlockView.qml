import QtQuick
import Kivo

// A piece of code with an optional language badge, unwrapped, scrolling sideways. No colouring.
BlockCard {
    id: view
    property string content
    property var language: undefined
    readonly property alias codeArea: area

    borderOpacity: 0.2
    spacing: 8

    LanguageBadge {
        visible: typeof view.language === "string"
        text: visible ? view.language : ""
    }
    MonoScrollArea {
        id: area
        text: view.content
    }
}
