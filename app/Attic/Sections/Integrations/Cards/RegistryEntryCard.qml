import QtQuick
import Kivo

// A public registry entry: icon, title, version badge and the Install control, a two-line
// description, the author and up to three category chips.
AtticCard {
    id: card

    property var entry: ({})
    property bool isInstalled: false
    // After every install attempt: the installed integration's map, or an empty map.
    signal installed(var integration)

    readonly property alias controller: cardState

    padding: 16

    EntryCardState {
        id: cardState
        kind: "registry"
        entry: card.entry
        isInstalled: card.isInstalled
        onInstalled: function(integration) { card.installed(integration) }
    }

    EntryCardLayout {
        width: parent.width
        cardState: cardState
    }
}
