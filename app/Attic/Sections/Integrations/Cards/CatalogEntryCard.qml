import QtQuick
import Kivo

// A curated catalog entry: icon, name with the "Recommended" badge, the Add control, a two-line
// description and up to three category chips at the trailing end.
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
        kind: "catalog"
        entry: card.entry
        isInstalled: card.isInstalled
        onInstalled: function(integration) { card.installed(integration) }
    }

    EntryCardLayout {
        width: parent.width
        cardState: cardState
    }
}
