import QtQuick
import Kivo

// The Actions widget in a HUD corner: the five most leveraged actions, and a way to the centre
// view when there are more.
Item {
    id: mini

    property var store: ActionStore
    readonly property var kivo: Appearance.kivo
    readonly property var layout: {
        // Read here so the layout follows the ranking (published with every change of the scores);
        // the revision, not the list: the layout reads the five rows it shows from the store.
        if (store) {
            store.rankingRevision
        }
        return ActionsViews.miniLayout(store)
    }

    implicitWidth: 200
    implicitHeight: column.implicitHeight

    Component.onCompleted: if (store && !store.hasLoaded) store.load()
    onStoreChanged: if (store && !store.hasLoaded) store.load()

    Column {
        id: column
        width: parent.width
        spacing: 4

        Text {
            visible: mini.layout.rows.length === 0
            text: qsTr("No actions")
            font.family: "monospace"
            font.pixelSize: 8
            font.bold: true
            color: Qt.rgba(mini.kivo.textSecondary.r, mini.kivo.textSecondary.g, mini.kivo.textSecondary.b, 0.5)
        }

        Repeater {
            model: mini.layout.rows
            ActionRow {
                required property var modelData
                width: column.width
                node: modelData.node
                leverageScore: modelData.leverageScore
                diamondSide: modelData.diamondSide
                weight: modelData.weight
            }
        }

        Item {
            id: more
            objectName: "moreButton"
            visible: mini.layout.moreCount > 0
            width: column.width
            height: visible ? moreRow.implicitHeight + 8 : 0
            Row {
                id: moreRow
                x: 6
                y: 4
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("+%1 more").arg(mini.layout.moreCount)
                    font.family: "monospace"
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    color: Qt.rgba(mini.kivo.textSecondary.r, mini.kivo.textSecondary.g, mini.kivo.textSecondary.b, 0.6)
                }
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 7
                    color: Qt.rgba(mini.kivo.textSecondary.r, mini.kivo.textSecondary.g, mini.kivo.textSecondary.b, 0.4)
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: HUDState.swap("actions")
            }
        }
    }
}
