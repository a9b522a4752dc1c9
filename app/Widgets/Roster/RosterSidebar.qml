import QtQuick
import Kivo

// The full Roster page's section list: one row per section (symbol and title), the chosen one in
// the accent colour, thin rules between rows.
Column {
    id: sidebar

    property var sections: []
    // The page's choice; a row asks for its section with `selectionRequested`, so the binding that
    // gives `selection` stays in place.
    property int selection: 0
    signal selectionRequested(int section)
    readonly property var kivo: Appearance.kivo

    Repeater {
        model: sidebar.sections
        Column {
            id: entry
            required property var modelData
            required property int index
            width: sidebar.width
            Item {
                objectName: "section" + entry.modelData.title
                width: parent.width
                height: label.implicitHeight + 20
                readonly property color tone: entry.modelData.section === sidebar.selection ? sidebar.kivo.accent
                                                                                           : sidebar.kivo.textSecondary
                Row {
                    id: label
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Item {
                        width: 14
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: entry.modelData.symbol
                            size: 13
                            color: parent.parent.parent.tone
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.title
                        font { family: "DejaVu Sans Mono"; pixelSize: 13; weight: Font.DemiBold }
                        color: parent.parent.tone
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sidebar.selectionRequested(entry.modelData.section)
                }
            }
            Item {
                visible: entry.index < sidebar.sections.length - 1
                width: parent.width
                height: 9
                Rectangle {
                    y: 4
                    width: parent.width
                    height: 1
                    color: Qt.rgba(sidebar.kivo.borderSubtle.r, sidebar.kivo.borderSubtle.g, sidebar.kivo.borderSubtle.b, 0.5)
                }
            }
        }
    }
}
