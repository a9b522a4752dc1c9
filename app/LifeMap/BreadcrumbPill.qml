import QtQuick
import Kivo

// Where the user is in the drill-down: the root, one button per node scope of the trail, then the
// current node, on a shadowed capsule over a translucent backdrop. Keeps no state; each button
// passes its own entry to `navigate`.
Item {
    id: pill
    property var scope: GraphScopes.global
    property var history: []
    signal navigate(var target)

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 16

    // A soft shadow all round lifts the pill off the graph.
    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 8
        cornerRadius: pill.height / 2
    }
    // The translucent backdrop under the surface: the scene graph here cannot blur what lies
    // behind, so it is a thin veil of the window's background that mutes the graph under the pill.
    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(pill.Appearance.kivo.backgroundLight.r, pill.Appearance.kivo.backgroundLight.g,
                       pill.Appearance.kivo.backgroundLight.b, 0.5)
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(pill.Appearance.kivo.surface.r, pill.Appearance.kivo.surface.g,
                       pill.Appearance.kivo.surface.b, 0.92)
        border.width: 1
        border.color: Qt.rgba(pill.Appearance.kivo.borderSubtle.r, pill.Appearance.kivo.borderSubtle.g,
                              pill.Appearance.kivo.borderSubtle.b, 0.6)
    }

    component Chevron: SymbolIcon {
        name: "chevron.right"
        size: 9
        color: pill.Appearance.kivo.textSecondary
        opacity: 0.5
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Row {
        id: row
        x: 16
        y: 8
        spacing: 8

        Row {
            objectName: "rootButton"
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                name: "house"
                size: 10
                color: pill.Appearance.kivo.textSecondary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "Life Map"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: pill.Appearance.kivo.textSecondary
            }
            TapHandler { onTapped: pill.navigate(GraphScopes.global) }
        }

        Repeater {
            model: pill.history.length
            Row {
                required property int index
                readonly property var entry: pill.history[index]
                visible: !entry.isGlobal
                spacing: 8
                anchors.verticalCenter: parent.verticalCenter
                Chevron {}
                Text {
                    objectName: "entryButton" + parent.index
                    textFormat: Text.PlainText
                    text: parent.entry.title
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: pill.Appearance.kivo.textSecondary
                    TapHandler { onTapped: pill.navigate(parent.parent.entry) }
                }
            }
        }

        Row {
            visible: !pill.scope.isGlobal
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            Chevron {}
            Text {
                textFormat: Text.PlainText
                text: pill.scope.name
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: pill.Appearance.kivo.textPrimary
            }
        }
    }
}
