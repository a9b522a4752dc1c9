import QtQuick
import QtTest
import Kivo

// The coordinator hooked into a canvas from QML: the two providers are plain functions.
TestCase {
    name: "SnapshotHook"

    Item {
        id: canvas
        width: 200; height: 100
        property string currentWidgetId: "lifeMap"
        property var hosts: ({ lifeMap: lifeMap, roster: roster })

        Item {
            id: lifeMap
            anchors.fill: parent
            Item {
                id: minimap
                property int captures: 0
                function captureMinimapSynchronouslyIfNeeded() { captures++ }
            }
        }
        Item { id: roster; anchors.fill: parent; visible: false }

        WidgetSnapshotCoordinator {
            id: snapshots
            hostProvider: function(id) { return canvas.hosts[id] || null }
            currentWidgetIdProvider: function() { return canvas.currentWidgetId }
        }
    }

    function test_providersReachTheViews() {
        snapshots.widgetWillDeactivate("lifeMap", "lifeMap")
        compare(minimap.captures, 0)
        snapshots.widgetWillDeactivate("lifeMap", "roster")
        compare(minimap.captures, 1)
        canvas.currentWidgetId = "roster"
        snapshots.widgetWillDeactivate("lifeMap", "roster")  // no longer the centre: nothing
        compare(minimap.captures, 1)
    }
}
