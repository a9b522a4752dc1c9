import QtQuick
import Kivo

// The cockpit: the widget area above the console strip, the console along the bottom and the overlay
// layer over both. It turns the shared HUD state into calls on the widget area, clicks on corners and
// drawer tabs into changes of that state, and gives S and Space a cockpit-wide meaning. A plain item,
// not a focus scope: giving it the keyboard back leaves no field inside holding on to it.
Item {
    id: root

    // The centre widget's full views (the widget catalogue unless a test gives others) and the views
    // of the two drawers, handed on to the widget area.
    property alias widgetViewProvider: container.widgetViewProvider
    property alias partyView: container.partyView
    property alias atticView: container.atticView
    // Still pictures for tests: the orb's clock (NaN = the real clock).
    property alias orbTime: consoleStrip.orbTime

    readonly property alias canvasContainer: container
    readonly property alias consoleBar: consoleStrip
    readonly property alias overlayLayer: overlay
    // How many values of the shared state have reached the widget area (for tests).
    readonly property alias deliveryCount: delivered.count

    focus: true

    function toggleParty() { HUDState.toggleParty() }
    function toggleAttic() { HUDState.toggleAttic() }

    Rectangle {
        anchors.fill: parent
        color: Appearance.kivo.backgroundDark
    }

    CanvasContainer {
        id: container
        readonly property rect frame: CockpitLayout.canvasFrame(Qt.size(root.width, root.height))
        x: frame.x; y: frame.y; width: frame.width; height: Math.max(frame.height, 0)
        focusReturnTarget: root
        widgetViewProvider: function(id) { return WidgetCatalogue.fullView(id) }
        onWidgetTap: function(widgetId) { HUDState.swap(widgetId) }
        onPartyToggleRequest: root.toggleParty()
        onAtticToggleRequest: root.toggleAttic()
    }

    ConsoleView {
        id: consoleStrip
        readonly property rect frame: CockpitLayout.consoleFrame(Qt.size(root.width, root.height))
        x: frame.x; y: frame.y; width: frame.width; height: frame.height
        onTapped: root.toggleParty()
        focusReturnTarget: root
        // Holding Shift at the cockpit starts push-to-talk, which focuses the empty input: until the
        // user types there, the cockpit's keys still reach the cockpit, so Shift-S toggles like S.
        keysPassTo: root.pushToTalkFromRoot && consoleState.inputBlank ? root : null
    }
    property bool pushToTalkFromRoot: false
    Connections {
        target: consoleStrip.consoleState
        function onIsPushToTalkChanged() {
            root.pushToTalkFromRoot = consoleStrip.consoleState.isPushToTalk && root.Window.activeFocusItem === root
        }
    }

    OverlayLayer {
        id: overlay
        focusReturnTarget: root
        onOverlayActiveChange: function(active) { container.setOverlayOccluding(active) }
        Component.onCompleted: container.setOverlayOccluding(controller.active)
    }

    // The shared state drives the widget area; a value equal to the last one delivered is dropped.
    QtObject {
        id: delivered
        property string widgetId: ""
        property bool party: false
        property bool attic: false
        property int count: 0
    }
    Connections {
        target: HUDState
        function onActiveWidgetIdChanged() { root.deliverWidget(true) }
        function onIsPartyExpandedChanged() { root.deliverParty(true) }
        function onIsAtticExpandedChanged() { root.deliverAttic(true) }
    }
    function deliverWidget(animated) {
        const id = HUDState.activeWidgetId
        if (id === delivered.widgetId)
            return
        delivered.widgetId = id
        delivered.count++
        container.showWidget(id, animated)
    }
    function deliverParty(animated) {
        const v = HUDState.isPartyExpanded
        if (v === delivered.party)
            return
        delivered.party = v
        delivered.count++
        container.setPartyExpanded(v, animated)
    }
    function deliverAttic(animated) {
        const v = HUDState.isAtticExpanded
        if (v === delivered.attic)
            return
        delivered.attic = v
        delivered.count++
        container.setAtticExpanded(v, animated)
    }
    Component.onCompleted: {
        delivered.widgetId = container.widgetCanvas.currentWidgetId
        deliverWidget(false)
        // Both drawers start closed: deliver the stored state only when it differs.
        deliverParty(false)
        deliverAttic(false)
    }

    // Escape closes the topmost open surface. A popup and the overlay layer hold the keyboard while
    // they are open and close on Escape themselves; what reaches here closes Settings (the Attic
    // drawer), else the party drawer. A text field lets Escape through, so the universal input's
    // Escape closes them too.
    function closeTopmostDrawer() {
        if (HUDState.isAtticExpanded) {
            toggleAttic()
            return true
        }
        if (HUDState.isPartyExpanded) {
            toggleParty()
            return true
        }
        return false
    }

    // By key, whatever the modifiers; a focused text field takes the keys before they get here.
    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_Escape) {
            event.accepted = closeTopmostDrawer()
        } else if (event.key === Qt.Key_S) {
            toggleAttic()
            event.accepted = true
        } else if (event.key === Qt.Key_Space) {
            toggleParty()
            event.accepted = true
        }
    }
}
