import QtQuick
import Kivo

// A text change shown one side at a time ("After" first, "Before" on choice), with an optional
// file name and language above and the counts of added and removed distinct lines below.
BlockCard {
    id: view

    property string before
    property string after
    property var filename: undefined
    property var language: undefined
    property bool showBefore: false
    // What a host that builds the view again (a list scrolled away and back) gives back to it.
    readonly property var keptProperties: ["showBefore"]

    readonly property var kivo: Appearance.kivo
    readonly property var counts: MoveBlocks.diffCounts(before, after)
    readonly property var system: MoveBlocks.statusColors(Appearance.isDark)
    readonly property alias codeArea: code

    borderOpacity: 0.2
    spacing: 8

    // Header.
    Item {
        width: parent.width
        height: Math.max(titles.implicitHeight, segments.height)
        Row {
            id: titles
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Row {
                visible: typeof view.filename === "string"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "doc.text"
                    color: view.kivo.textSecondary
                    size: 11
                }
                Text {
                    objectName: "filename"
                    anchors.verticalCenter: parent.verticalCenter
                    text: typeof view.filename === "string" ? view.filename : ""
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: view.kivo.textPrimary
                }
            }
            LanguageBadge {
                visible: typeof view.language === "string"
                anchors.verticalCenter: parent.verticalCenter
                text: visible ? view.language : ""
            }
        }
        // The two-segment control, 140 wide.
        Rectangle {
            id: segments
            objectName: "segments"
            anchors.right: parent.right
            width: 140
            height: 22
            radius: 6
            color: Qt.alpha(view.kivo.surface, 0.6)
            border.width: 1
            border.color: Qt.alpha(view.kivo.border, 0.6)
            Row {
                anchors.fill: parent
                anchors.margins: 2
                Repeater {
                    model: [{title: qsTr("After"), value: false}, {title: qsTr("Before"), value: true}]
                    Rectangle {
                        required property var modelData
                        readonly property bool chosen: view.showBefore === modelData.value
                        objectName: "segment" + modelData.title
                        width: (segments.width - 4) / 2
                        height: segments.height - 4
                        radius: 4
                        color: chosen ? Qt.alpha(view.kivo.accent, 0.25) : "transparent"
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: modelData.title
                            font.pixelSize: 11
                            color: view.kivo.textPrimary
                        }
                        TapHandler {
                            onTapped: view.showBefore = modelData.value
                        }
                    }
                }
            }
        }
    }

    MonoScrollArea {
        id: code
        text: view.showBefore ? view.before : view.after
        maxHeight: 200
    }

    Row {
        spacing: 16
        Repeater {
            model: [{symbol: "plus", text: qsTr("%1 added").arg(view.counts.added), tint: view.system.green},
                    {symbol: "minus", text: qsTr("%1 removed").arg(view.counts.removed), tint: view.system.red}]
            Row {
                required property var modelData
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.symbol
                    color: Qt.alpha(modelData.tint, 0.8)
                    size: 10
                }
                Text {
                    objectName: modelData.symbol === "plus" ? "added" : "removed"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.text
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: Qt.alpha(modelData.tint, 0.8)
                }
            }
        }
    }
}
