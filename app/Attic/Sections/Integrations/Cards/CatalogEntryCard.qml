import QtQuick
import Kivo

// A curated catalog entry: icon, name with the "Recommended" badge, the Add control, a two-line
// description and up to three category chips at the trailing end. With `kind` "registry", a public
// registry entry: icon, title, version badge and the Install control, a two-line description, the
// author and up to three category chips.
AtticCard {
    id: card

    property string kind: "catalog"
    property var entry: ({})
    property bool isInstalled: false
    property bool deprecated: false
    // After every install attempt: the installed integration's map, or an empty map.
    signal installed(var integration)

    readonly property alias controller: cardState

    padding: 16

    EntryCardState {
        id: cardState
        kind: card.kind
        entry: card.entry
        isInstalled: card.isInstalled
        deprecated: card.deprecated
        onInstalled: function(integration) { card.installed(integration) }
    }

    Column {
        width: parent.width
        spacing: 10

        EntryCardLayout {
            width: parent.width
            cardState: cardState
        }
        // A registry card's install error: the core's reason, under the description.
        Text {
            objectName: "registryInstallError"
            width: parent.width
            visible: card.kind === "registry" && !cardState.showsInstalled && cardState.installError !== ""
            text: cardState.installError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: "#ff3b30"
        }
        EntryInstallForm {
            width: parent.width
            visible: cardState.formOpen
            cardState: cardState
        }
    }
}
