import QtQuick
import Kivo

// The body shared by the catalog and registry cards: the icon, then the title row, the description
// and the tag row.
Item {
    id: layout

    required property QtObject cardState
    readonly property var kivo: Appearance.kivo
    readonly property bool registry: cardState.kind === "registry"

    implicitHeight: Math.max(34, column.implicitHeight)

    RegistryIcon {
        id: icon
        iconURL: layout.cardState.iconURL
        size: 34
    }
    Column {
        id: column
        x: icon.width + 12
        width: layout.width - x
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(titleText.implicitHeight, control.implicitHeight)
            Row {
                spacing: 8
                width: Math.max(0, control.x - 8)
                Text {
                    id: titleText
                    objectName: "titleText"
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                    text: layout.cardState.titleText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: layout.kivo.textPrimary
                }
                EntryTagChip {
                    id: badge
                    objectName: "recommendedBadge"
                    visible: layout.registry ? layout.cardState.deprecated : layout.cardState.recommended
                    accent: true
                    text: layout.registry ? "Deprecated" : "Recommended"
                }
            }
            EntryTagChip {
                objectName: "versionBadge"
                visible: layout.registry && layout.cardState.version !== ""
                anchors.right: control.left
                anchors.rightMargin: 8
                accent: true
                monospaced: true
                pointSize: 10
                text: layout.cardState.version
            }
            EntryInstallControl {
                id: control
                anchors.right: parent.right
                cardState: layout.cardState
            }
        }
        Text {
            objectName: "descriptionText"
            width: parent.width
            text: layout.cardState.descriptionText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 12
            color: layout.kivo.textSecondary
        }
        Item {
            width: parent.width
            height: Math.max(author.implicitHeight, chips.implicitHeight)
            Row {
                id: author
                objectName: "authorLabel"
                visible: layout.registry && layout.cardState.author !== ""
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "person"
                    size: 10
                    color: layout.kivo.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: layout.cardState.author
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: layout.kivo.textSecondary
                }
            }
            Row {
                id: chips
                objectName: "tagRow"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: layout.cardState.tags
                    delegate: EntryTagChip {
                        required property string modelData
                        text: modelData
                    }
                }
            }
        }
    }
}
