import QtQuick
import QtTest
import Kivo
import KivoTest

// The Integrations section's views over a scripted store: each tab's content, the MCP server row,
// the "Add" row of the Custom tab, and which store calls the controls make; each tab in both
// appearances, with the module's own cards.
TestCase {
    id: testCase
    name: "IntegrationsSection"
    width: 600
    height: 900
    when: windowShown
    visible: true

    QtObject {
        id: fakeStore
        property var tabs: ["Installed", "Recommended", "Catalog", "Search", "Custom"]
        property string selectedTab: "Installed"
        property var installedCards: []
        property int installedCount: installedCards.length
        property bool isLoadingInstalled: false
        property var catalogCards: []
        property var recommendedCards: []
        property bool isLoadingCatalog: false
        property var registryCards: []
        property var registryCategories: []
        property int totalRegistryCount: 0
        property string registryListStatus: ""
        property var removedFromRegistry: []
        property string searchQuery: ""
        property string selectedCategory: ""
        property string selectedSort: "name"
        property var sorts: [{ raw: "name", title: "Name" }, { raw: "updated", title: "Recently Updated" },
                             { raw: "published", title: "Recently Published" }]
        property bool isLoadingRegistry: false
        property bool isLoadingMore: false
        property bool isRefreshingRegistry: false
        property bool hasMoreRegistryResults: false
        property string customName: ""
        property string customTransport: "stdio"
        property string customCommand: ""
        property string customArgs: ""
        property string customEnv: ""
        property string customHTTPURL: ""
        property bool customIsSaving: false
        property string customErrorMessage: ""
        readonly property bool canSaveCustom: customName.trim() !== ""
            && (customTransport === "stdio" ? customCommand : customHTTPURL).trim() !== ""
        property int mcpPort: 0
        property bool isMcpConnecting: false
        property var calls: []
        function record(text) { calls = calls.concat([text]) }
        property bool useFixture: false
        function cardUrl(name) { return useFixture ? Qt.resolvedUrl("CardFixture.qml") : "qrc:/qt/qml/Kivo/Attic/Sections/Integrations/Cards/" + name + ".qml" }
        function appear() { record("appear") }
        function loadIntegrations() { record("loadIntegrations") }
        function installFinished(i) { record("installFinished " + (i ? i.id : i)) }
        function refreshRegistry() { record("refreshRegistry") }
        function loadMoreRegistry() { record("loadMoreRegistry") }
        function chooseAllCategories() { record("chooseAllCategories") }
        function chooseCategory(c) { record("chooseCategory " + c) }
        function clearSearch() { record("clearSearch") }
        function saveCustomIntegration() { record("saveCustomIntegration") }
        function stopMcpServer() { record("stopMcpServer") }
        function restartMcpServer() { record("restartMcpServer") }
    }

    Rectangle {
        id: area
        width: 600
        height: loader.item ? loader.item.height + 32 : 100
        color: Appearance.kivo.backgroundLight
        Loader {
            id: loader
            x: 20
            y: 16
            width: 560
            active: false
            sourceComponent: IntegrationsAtticSection { store: fakeStore }
        }
    }

    function entry(name, extra) {
        var e = { name: name }
        for (var k in extra) e[k] = extra[k]
        return e
    }
    // An installed integration as the facade hands it to a card: the whole record.
    function installed(name, id, status) {
        return { id: id, name: name, slug: name.toLowerCase().replace(" ", "-"), auth_type: "none", transport: "stdio",
                 status: status,
                 created_at: "2025-01-01T00:00:00Z" }
    }
    function fill() {
        fakeStore.selectedTab = "Installed"
        fakeStore.useFixture = false
        fakeStore.calls = []
        fakeStore.installedCards = [{ integration: installed("GitHub", "1", "connected"), mcpSetupURL: "", mcpAuthType: "" },
                                    { integration: installed("Brave Search", "2", "available"), mcpSetupURL: "https://x", mcpAuthType: "api_key" }]
        fakeStore.catalogCards = [{ entry: entry("Brave Search", { id: "brave" }), isInstalled: true },
                                  { entry: entry("Filesystem", { id: "fs" }), isInstalled: false }]
        fakeStore.recommendedCards = [{ entry: entry("Filesystem", { id: "fs" }), isInstalled: false }]
        fakeStore.registryCards = [{ entry: entry("io.github.a/weather", { title: "Weather" }), isInstalled: false, deprecated: false },
                                   { entry: entry("io.github.b/notes"), isInstalled: true, deprecated: true }]
        fakeStore.registryCategories = ["Dev Tools", "Search"]
        fakeStore.totalRegistryCount = 312
        fakeStore.registryListStatus = "Registry list complete: 312 servers from 4 pages, downloaded 2026-12-30 17:19 UTC."
        fakeStore.removedFromRegistry = []
        fakeStore.hasMoreRegistryResults = true
        fakeStore.searchQuery = ""
        fakeStore.customName = "GitHub MCP"
        fakeStore.customCommand = "npx @modelcontextprotocol/server-github"
        fakeStore.customTransport = "stdio"
        fakeStore.customArgs = ""
        fakeStore.customEnv = "GITHUB_TOKEN=abc"
        fakeStore.customErrorMessage = ""
        fakeStore.mcpPort = 51711
        fakeStore.isMcpConnecting = false
    }
    function init() {
        fill()
        loader.active = true
        waitForRendering(area)
    }
    function cleanup() { loader.active = false }
    function find(name) { return findChild(loader.item, name) }
    function click(name) {
        const item = find(name)
        verify(item, name)
        mouseClick(item)
    }

    function test_appear_and_tab_switch() {
        compare(fakeStore.calls, ["appear"])
        click("tab_Search")
        compare(fakeStore.selectedTab, "Search")
        verify(find("registryList").visible)
        compare(find("registryCount").text, "312 servers available")
        compare(find("addRow").visible, false)
        click("tab_Custom")
        verify(find("addRow").visible)
    }

    function test_mcp_row() {
        compare(findChild(find("mcpBadge"), "label").text, "Running on port 51711")
        click("stopButton")
        click("restartButton")
        compare(fakeStore.calls, ["appear", "stopMcpServer", "restartMcpServer"])
        fakeStore.mcpPort = 0
        compare(findChild(find("mcpBadge"), "label").text, "Not Running")
        compare(find("stopButton").enabled, false)
        verify(find("restartButton").enabled)
        fakeStore.isMcpConnecting = true
        compare(find("restartButton").enabled, false)
        verify(find("mcpSpinner").visible)
    }

    function test_installed_states() {
        compare(find("installedCount").text, "2 installed")
        compare(find("removedFromRegistry").visible, false)
        fakeStore.removedFromRegistry = ["Brave Search"]
        verify(find("removedFromRegistry").visible)
        compare(find("removedFromRegistry").text, "The registry has deleted Brave Search, which usually means malware or spam. "
                                                  + "Consider uninstalling.")
        fakeStore.isLoadingInstalled = true
        compare(find("installedCount").text, "")
        fakeStore.isLoadingInstalled = false
        fakeStore.installedCards = []
        verify(find("installedEmpty").visible)
        compare(findChild(find("installedEmpty"), "note").text, "No integrations installed yet.")
    }

    function test_search_controls() {
        fakeStore.selectedTab = "Search"
        waitForRendering(area)
        compare(find("registryListStatus").text, fakeStore.registryListStatus)
        const badges = findChildren(find("registryList"), "recommendedBadge")
        compare(badges.length, 2)
        compare(badges[0].visible, false)
        verify(badges[1].visible)
        compare(badges[1].text, "Deprecated")
        click("loadMoreButton")
        click("chip_Search")
        click("chip_All")
        click("refreshButton")
        fakeStore.searchQuery = "wea"
        click("clearSearch")
        compare(fakeStore.calls, ["appear", "loadMoreRegistry", "chooseCategory Search", "chooseAllCategories",
                                  "refreshRegistry", "clearSearch"])
        fakeStore.isLoadingMore = true
        compare(findChild(find("loadMoreButton"), "label").text, "Loading...")
        fakeStore.registryCards = []
        verify(find("registryEmpty").visible)
    }

    function test_custom_add() {
        fakeStore.selectedTab = "Custom"
        waitForRendering(area)
        click("addButton")
        compare(fakeStore.calls, ["appear", "saveCustomIntegration"])
        fakeStore.customName = "  "
        compare(find("addButton").enabled, false)
        fakeStore.customTransport = "http"
        compare(find("customArgs").visible, false)
        compare(find("customTarget").visible, true)
    }

    // Tab goes from the name through the form's fields in order (the transport choice may stop
    // between them).
    function test_custom_form_tab_order() {
        fakeStore.selectedTab = "Custom"
        waitForRendering(area)
        const name = find("customName")
        mouseClick(name)
        verify(name.input.activeFocus)
        const fields = ["customName"]
        for (let i = 0; i < 8 && fields.length < 4; ++i) {
            keyClick(Qt.Key_Tab)
            const at = area.Window.window.activeFocusItem
            const owner = at && at.parent ? at.parent.objectName : ""
            if (owner.startsWith("custom") && owner !== "customTransport" && fields.indexOf(owner) < 0) fields.push(owner)
        }
        compare(fields, ["customName", "customTarget", "customArgs", "customEnv"])
    }

    function test_card_types_get_their_values_and_report() {
        loader.active = false
        fakeStore.useFixture = true
        loader.active = true
        waitForRendering(area)
        fakeStore.calls = []
        var cards = findChildren(loader.item, "cardFixture")
        compare(cards.length, 2)
        compare(cards[1].integration.name, "Brave Search")
        compare(cards[1].mcpSetupURL, "https://x")
        compare(cards[1].mcpAuthType, "api_key")
        compare(cards[0].mcpSetupURL, "")
        cards[0].statusChange()
        fakeStore.selectedTab = "Catalog"
        waitForRendering(area)
        cards = findChildren(loader.item, "cardFixture")
        compare(cards[0].entry.name, "Brave Search")
        compare(cards[0].isInstalled, true)
        compare(cards[1].isInstalled, false)
        cards[1].installed({ id: "fs-1" })
        cards[1].installed(null)
        compare(fakeStore.calls, ["loadIntegrations", "installFinished fs-1", "installFinished null"])
    }

    function findChildren(item, name) {
        var out = []
        for (var i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.objectName === name) out.push(child)
            out = out.concat(findChildren(child, name))
        }
        return out
    }

    function test_golden_data() {
        var rows = []
        for (const tab of ["Installed", "Recommended", "Catalog", "Search", "Custom"])
            for (const mode of [{ tag: "dark", value: Appearance.Dark }, { tag: "light", value: Appearance.Light }])
                rows.push({ tag: tab + "_" + mode.tag, tab: tab, mode: mode.value })
        return rows
    }
    function test_golden(data) {
        fakeStore.selectedTab = data.tab
        if (data.tab === "Custom") fakeStore.customErrorMessage = "Add error: slug already exists"
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "integrations_" + data.tag.toLowerCase()), "")
        area.Appearance.forced = Appearance.System
    }
}
