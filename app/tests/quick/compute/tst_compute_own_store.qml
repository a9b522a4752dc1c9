import QtQuick
import QtTest
import Kivo

// The section with its own store and no running core: the load finishes off the GUI thread and both
// blocks show their empty catalog texts.
TestCase {
    name: "ComputeOwnStore"
    width: 640
    height: 400
    when: windowShown
    visible: true

    ComputeAtticSection {
        id: section
        width: 600
    }

    function test_empty_catalog_without_a_core() {
        tryVerify(function() { return !section.store.loading }, 10000)
        compare(section.store.cloudTabs.length, 0)
        compare(section.store.engineTabs.length, 0)
        verify(!findChild(section, "apiKeyCard"))
        compare(section.store.statusMessage, "")
    }
}
