import QtQuick
import Kivo

// The Integrations section: installed MCP servers, the curated catalog, the public registry, a
// server added by hand, and the application's own MCP server. Each time it is made it loads what
// every tab shows and starts following the server's port.
Column {
    id: section
    objectName: "integrationsSection"

    // The section's state and actions; tests hand in one over their own timers.
    property QtObject store: ownStore
    readonly property var kivo: Appearance.kivo

    spacing: 20

    IntegrationsSectionStore { id: ownStore }
    Component.onCompleted: store.appear()

    AtticSectionHeader {
        title: "Integrations"
        icon: "puzzlepiece.extension"
    }
    Row {
        leftPadding: 16
        topPadding: 12
        bottomPadding: 12
        spacing: 12
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "info.circle"
            size: 14
            color: section.kivo.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: section.width - 58
            text: "Connect installed MCP servers, install curated catalog entries, and search community registry servers."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: section.kivo.textSecondary
        }
    }
    AtticCard {
        width: section.width
        padding: 0
        Rectangle {
            width: parent.width
            height: tabBar.implicitHeight
            radius: 10
            color: Qt.rgba(section.kivo.surface.r, section.kivo.surface.g, section.kivo.surface.b, 0.5)
            Row {
                id: tabBar
                objectName: "tabBar"
                Repeater {
                    model: section.store.tabs
                    delegate: IntegrationsTabButton {
                        required property string modelData
                        tab: modelData
                        isSelected: section.store.selectedTab === modelData
                        onClicked: section.store.selectedTab = modelData
                    }
                }
            }
        }
        AtticDivider { width: parent.width }
        Item {
            width: parent.width
            height: content.item ? content.item.implicitHeight + 8 + 16 : 24
            Loader {
                id: content
                objectName: "tabContent"
                x: 16
                y: 8
                width: parent.width - 32
                sourceComponent: {
                    switch (section.store.selectedTab) {
                    case "Recommended": return recommendedTab
                    case "Catalog": return catalogTab
                    case "Search": return searchTab
                    case "Custom": return customTab
                    default: return installedTab
                    }
                }
            }
        }
    }
    Item {
        width: section.width
        height: 9
        AtticDivider {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
        }
    }
    McpServerBlock {
        width: section.width
        store: section.store
    }
    Item {
        objectName: "addRow"
        visible: section.store.selectedTab === "Custom"
        width: section.width
        height: visible ? add.implicitHeight : 0
        IntegrationsButton {
            id: add
            objectName: "addButton"
            anchors.right: parent.right
            readonly property bool ready: section.store.canSaveCustom
            enabled: ready && !section.store.customIsSaving
            busy: section.store.customIsSaving
            text: "Add"
            horizontalInset: 24
            textColor: ready ? "white" : Qt.rgba(1, 1, 1, 0.4)
            fill: ready ? section.kivo.accent : Qt.rgba(section.kivo.accent.r, section.kivo.accent.g, section.kivo.accent.b, 0.3)
            border: "transparent"
            onClicked: section.store.saveCustomIntegration()
        }
    }

    Component { id: installedTab; InstalledIntegrationsTab { store: section.store } }
    Component { id: recommendedTab; CatalogIntegrationsTab { store: section.store; recommendedOnly: true } }
    Component { id: catalogTab; CatalogIntegrationsTab { store: section.store } }
    Component { id: searchTab; RegistrySearchTab { store: section.store } }
    Component { id: customTab; CustomIntegrationTab { store: section.store } }
}
