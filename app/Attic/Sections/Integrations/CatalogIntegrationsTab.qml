import QtQuick
import Kivo

// The Recommended and Catalog tabs: curated catalog entries, one card each. `recommendedOnly`
// lists the recommended entries not installed yet; otherwise every entry with its installed mark,
// under the line about verification.
Column {
    id: tab
    property QtObject store
    property bool recommendedOnly: false
    readonly property var kivo: Appearance.kivo
    readonly property var cards: recommendedOnly ? store.recommendedCards : store.catalogCards
    spacing: 12

    Text {
        visible: !tab.recommendedOnly
        text: "Verified integrations — tested and approved by Vantorel."
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: tab.kivo.textSecondary
    }
    IntegrationsLoadingCard {
        width: tab.width
        visible: tab.store.isLoadingCatalog
    }
    IntegrationsNoteCard {
        objectName: "catalogEmpty"
        width: tab.width
        visible: !tab.store.isLoadingCatalog && tab.cards.length === 0
        text: tab.recommendedOnly ? "All recommended integrations installed." : "No curated servers yet."
        symbol: tab.recommendedOnly ? "checkmark.circle.fill" : ""
    }
    Column {
        objectName: "catalogList"
        width: tab.width
        spacing: 12
        visible: !tab.store.isLoadingCatalog
        Repeater {
            model: tab.cards
            delegate: IntegrationsCardSlot {
                required property var modelData
                store: tab.store
                cardName: "CatalogEntryCard"
                record: modelData.entry
                extras: ({isInstalled: modelData.isInstalled})
            }
        }
    }
}
