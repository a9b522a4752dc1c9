import QtQuick
import QtTest
import Kivo

// The section with its own store and no running core: every load finishes off the GUI thread, the
// tabs show their empty states, and the server reads as not running.
TestCase {
    name: "IntegrationsOwnStore"
    width: 600
    height: 700
    when: windowShown
    visible: true

    IntegrationsAtticSection {
        id: section
        width: 560
    }

    function test_empty_tabs_without_a_core() {
        const store = section.store
        tryVerify(function() { return !store.isLoadingInstalled && !store.isLoadingCatalog && !store.isLoadingRegistry }, 10000)
        verify(findChild(section, "installedEmpty").visible)
        compare(store.mcpPort, 0)
        compare(findChild(findChild(section, "mcpBadge"), "label").text, "Not Running")
        compare(findChild(section, "stopButton").enabled, false)
        store.selectedTab = "Search"
        waitForRendering(section)
        verify(findChild(section, "registryEmpty").visible)
        compare(findChild(section, "registryCount").text, "0 servers available")
        store.selectedTab = "Recommended"
        waitForRendering(section)
        compare(findChild(findChild(section, "catalogEmpty"), "note").text, "All recommended integrations installed.")
    }
}
