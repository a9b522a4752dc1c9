import QtQuick
import Kivo

// The Installed tab: how many are installed, then one card per installed integration (connected
// ones first), a spinner while the list reloads, or a note when there is none.
Column {
    id: tab
    property QtObject store
    readonly property var kivo: Appearance.kivo
    spacing: 12

    Text {
        objectName: "installedCount"
        text: tab.store.isLoadingInstalled ? "" : tab.store.installedCount + " installed"
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: tab.kivo.textSecondary
    }
    IntegrationsNoteCard {
        objectName: "removedFromRegistry"
        width: tab.width
        visible: tab.store.removedFromRegistry.length > 0
        text: "The registry has deleted " + tab.store.removedFromRegistry.join(", ")
              + ", which usually means malware or spam. Consider uninstalling."
    }
    IntegrationsLoadingCard {
        width: tab.width
        visible: tab.store.isLoadingInstalled
    }
    IntegrationsNoteCard {
        objectName: "installedEmpty"
        width: tab.width
        visible: !tab.store.isLoadingInstalled && tab.store.installedCount === 0
        text: "No integrations installed yet."
    }
    Column {
        objectName: "installedList"
        width: tab.width
        spacing: 12
        visible: !tab.store.isLoadingInstalled
        Repeater {
            model: tab.store.installedCards
            delegate: IntegrationsCardSlot {
                required property var modelData
                store: tab.store
                cardName: "IntegrationCard"
                recordKey: "integration"
                record: modelData.integration
                extras: ({mcpSetupURL: modelData.mcpSetupURL, mcpAuthType: modelData.mcpAuthType})
            }
        }
    }
}
