import QtQuick
import Kivo

// The Search tab: the public registry as the core caches it. The count of cached servers and
// Refresh, the warning about community servers, the search box and the order, the category chips,
// then the matches 24 at a time with "Load more".
Column {
    id: tab
    property QtObject store
    // Read once per change of the list: each read of the store's property builds the cards anew.
    readonly property var cards: store ? store.registryCards : []
    readonly property var kivo: Appearance.kivo
    function tinted(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    spacing: 12

    Text {
        objectName: "registryListStatus"
        width: tab.width
        text: tab.store.registryListStatus
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 10
        color: tab.kivo.textSecondary
    }
    Item {
        width: tab.width
        height: refresh.implicitHeight
        Text {
            objectName: "registryCount"
            anchors.verticalCenter: parent.verticalCenter
            text: tab.store.totalRegistryCount + " servers available"
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: tab.kivo.textSecondary
        }
        IntegrationsButton {
            id: refresh
            objectName: "refreshButton"
            anchors.right: parent.right
            text: "Refresh"
            symbol: "arrow.clockwise"
            busy: tab.store.isRefreshingRegistry
            enabled: !tab.store.isRefreshingRegistry
            fontSize: 11
            radius: 7
            horizontalInset: 10
            verticalInset: 6
            textColor: tab.kivo.textSecondary
            onClicked: tab.store.refreshRegistry()
        }
    }
    AtticCard {
        width: tab.width
        Row {
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 12
                color: tab.kivo.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Community servers — not verified by Vantorel. Install at your own discretion."
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: tab.kivo.textSecondary
            }
        }
    }
    AtticCard {
        width: tab.width
        Column {
            width: parent.width
            spacing: 12
            Rectangle {
                width: parent.width
                height: query.implicitHeight + 20
                radius: 8
                color: tab.kivo.backgroundDark
                border.width: 1
                border.color: tab.kivo.borderSubtle
                SymbolIcon {
                    id: glass
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 12
                    color: tab.kivo.textSecondary
                }
                TextInput {
                    id: query
                    objectName: "searchInput"
                    activeFocusOnTab: true
                    anchors.left: glass.right
                    anchors.leftMargin: 8
                    anchors.right: clear.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.store.searchQuery
                    font.pixelSize: 12
                    color: tab.kivo.textPrimary
                    selectByMouse: true
                    clip: true
                    onTextEdited: tab.store.searchQuery = text
                    Text {
                        anchors.fill: parent
                        visible: query.text === ""
                        text: "Search by name, title, description, keywords"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: tab.kivo.textTertiary
                    }
                }
                SymbolIcon {
                    id: clear
                    objectName: "clearSearch"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: tab.store.searchQuery !== ""
                    width: visible ? 12 : 0
                    name: "xmark.circle.fill"
                    size: 12
                    color: tab.kivo.textSecondary
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        onClicked: tab.store.clearSearch()
                    }
                }
            }
            Row {
                spacing: 12
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Sort"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: tab.kivo.textPrimary
                }
                ComputeSegmentedPicker {
                    objectName: "sortPicker"
                    width: 440
                    options: tab.store.sorts.map(s => ({value: s.raw, label: s.title}))
                    current: tab.store.selectedSort
                    onActivated: value => tab.store.selectedSort = value
                }
            }
        }
    }
    Flickable {
        objectName: "categoryStrip"
        visible: tab.store.registryCategories.length > 0
        width: tab.width
        height: visible ? chips.implicitHeight + 4 : 0
        contentWidth: chips.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: chips
            y: 2
            spacing: 8
            Repeater {
                model: [""].concat(tab.store.registryCategories)
                delegate: Item {
                    required property string modelData
                    required property int index
                    readonly property bool chosen: index === 0 ? tab.store.selectedCategory === ""
                                                               : tab.store.selectedCategory === modelData
                    objectName: index === 0 ? "chip_All" : "chip_" + modelData
                    implicitWidth: chipText.implicitWidth + 20
                    implicitHeight: chipText.implicitHeight + 12
                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        color: parent.chosen ? tab.tinted(tab.kivo.accent, 0.2) : tab.kivo.surface
                        border.width: 1
                        border.color: parent.chosen ? tab.tinted(tab.kivo.accent, 0.6) : tab.kivo.borderSubtle
                    }
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: index === 0 ? "All" : modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: parent.chosen ? tab.kivo.textPrimary : tab.kivo.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: index === 0 ? tab.store.chooseAllCategories() : tab.store.chooseCategory(modelData)
                    }
                }
            }
        }
    }
    IntegrationsLoadingCard {
        width: tab.width
        visible: tab.store.isLoadingRegistry && tab.cards.length === 0
    }
    IntegrationsNoteCard {
        objectName: "registryEmpty"
        width: tab.width
        visible: !tab.store.isLoadingRegistry && tab.cards.length === 0
        text: "No registry servers match this search yet."
    }
    Column {
        objectName: "registryList"
        width: tab.width
        spacing: 12
        visible: tab.cards.length > 0
        Repeater {
            model: tab.cards
            delegate: IntegrationsCardSlot {
                required property var modelData
                store: tab.store
                cardName: "RegistryEntryCard"
                record: modelData.entry
                extras: ({isInstalled: modelData.isInstalled, deprecated: modelData.deprecated})
            }
        }
        Item {
            width: parent.width
            visible: tab.store.hasMoreRegistryResults
            height: visible ? more.implicitHeight : 0
            IntegrationsButton {
                id: more
                objectName: "loadMoreButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: tab.store.isLoadingMore ? "Loading..." : "Load more"
                busy: tab.store.isLoadingMore
                enabled: !tab.store.isLoadingMore
                radius: 8
                textColor: tab.kivo.accent
                border: tab.tinted(tab.kivo.accent, 0.5)
                onClicked: tab.store.loadMoreRegistry()
            }
        }
    }
}
