import QtQuick
import QtTest
import Kivo
import KivoTest

// The breadcrumb, the minimap tile and the node card, in each appearance.
TestCase {
    id: testCase
    name: "LifeMap"
    width: 700
    height: 690
    when: windowShown
    visible: true

    readonly property var a: GraphScopes.node("a", "action", "Alpha")
    readonly property var b: GraphScopes.node("b", "concept", "Beta")

    Rectangle {
        id: crumbs
        width: 380
        height: 230
        color: Appearance.kivo.graphBackground
        Column {
            x: 12
            y: 12
            spacing: 12
            BreadcrumbPill { id: rootPill }
            BreadcrumbPill { id: abPill; scope: testCase.b; history: [GraphScopes.global, testCase.a] }
            BreadcrumbPill { id: twicePill; scope: testCase.b; history: [GraphScopes.global, testCase.a, testCase.b, testCase.a] }
            Row {
                spacing: 12
                LifeMapMiniView { id: emptyMini; snapshot: undefined }
                LifeMapMiniView { id: imageMini; snapshot: undefined }
            }
        }
    }

    Rectangle {
        id: picture
        width: 200
        height: 100
        visible: false
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#3a6ea5" }
            GradientStop { position: 1; color: "#e07a5f" }
        }
        Rectangle { x: 80; y: 30; width: 40; height: 40; radius: 20; color: "white" }
    }

    QtObject {
        id: loadedModel
        property string displayName: "Ship the LifeMap"
        property string displayKind: "action"
        property string displayDescription: "Draw the graph of the user's life."
        property bool hasDescription: true
        property string phaseText: "Shipped (1)"
        property bool isLoading: false
        property var edgeGroups: [
            { label: "ABOUT", rows: [{ id: "e1", label: "ABOUT", targetId: "n1", targetKind: "concept", targetName: "Graphs" }] },
            { label: "HAS", rows: [
                { id: "e2", label: "HAS", targetId: "t", targetKind: "entry", targetName: "Notes" },
                { id: "e3", label: "HAS", targetId: "x", targetKind: "unknown", targetName: "x-42" }] }
        ]
        property string updatedText: "2 hours ago"
    }

    Rectangle {
        id: cards
        y: 240
        width: 680
        height: 440
        color: Appearance.kivo.graphBackground
        LifeMapNodeDetailCard { id: loadedCard; x: 12; y: 12; width: 320; model: loadedModel }
        LifeMapNodeDetailCard { id: fallbackCard; x: 348; y: 12; width: 320; fallbackKind: "event"; fallbackName: "Launch day" }
    }

    Component {
        id: fullView
        LifeMapView { width: 1000; height: 800 }
    }

    Component {
        id: hiddenAndShown
        Item {
            property alias view: shownView
            width: 1000
            height: 800
            LifeMapView { id: shownView; anchors.fill: parent }
        }
    }

    SignalSpy { id: navigations; target: twicePill; signalName: "navigate" }
    SignalSpy { id: links; target: loadedCard; signalName: "linkedNodeSelected" }

    function initTestCase() {
        const grab = picture.grabToImage(function(result) { imageMini.snapshot = result.image })
        verify(grab)
        tryVerify(function() { return imageMini.snapshot !== undefined })
    }

    function test_each_button_passes_its_own_entry() {
        navigations.clear()
        const first = findChild(twicePill, "entryButton1")
        const second = findChild(twicePill, "entryButton3")
        verify(first && second)
        mouseClick(first)
        mouseClick(second)
        mouseClick(findChild(twicePill, "entryButton2"))
        mouseClick(findChild(twicePill, "rootButton"))
        compare(navigations.count, 4)
        compare(navigations.signalArguments[0][0], testCase.a)
        compare(navigations.signalArguments[1][0], testCase.a)
        compare(navigations.signalArguments[2][0], testCase.b)
        verify(navigations.signalArguments[3][0].isGlobal)
    }

    function test_rows_hand_back_nodes_but_not_entries() {
        links.clear()
        mouseClick(findChild(loadedCard, "edgeRow_e2"))  // an entry: nothing
        compare(links.count, 0)
        mouseClick(findChild(loadedCard, "edgeRow_e3"))
        compare(links.count, 1)
        compare(Array.from(links.signalArguments[0]), ["x", "unknown", "x-42"])
    }

    function test_card_follows_the_selection_and_the_drag() {
        const view = createTemporaryObject(fullView, testCase)
        const card = findChild(view, "detailCard")
        verify(!card.visible)
        view.state.selectNode("n", "event", "N", 500, 700)
        verify(card.visible)
        compare(card.x + card.width / 2, 688)
        // Beside the node, lifted clear of the bottom corner widgets' room.
        compare(card.centre.y, 452)
        view.state.dragChanged(10, -20)
        compare(card.centre.x, 698)
        compare(card.centre.y, 432)
        view.state.clearSelection()
        verify(!card.visible)
        compare(findChild(view, "breadcrumb").scope.isGlobal, true)
    }

    // The cockpit hides the view of a widget that leaves the centre and shows it again when it
    // comes back: every showing reads the graph again (each load raises the minimap trigger) and
    // every hiding saves the snapshot.
    // Each coming to the centre reads the graph and each leaving saves the snapshot; an overlay
    // that hides the view in the centre does neither, and a quit under an overlay still saves.
    function test_each_showing_reads_the_graph_and_each_hiding_saves_the_snapshot() {
        const holder = createTemporaryObject(hiddenAndShown, testCase)
        const view = holder.view
        let saved = 0
        view.saveSnapshot = function(snapshot) { saved++ }
        tryCompare(view.state, "minimapCaptureTrigger", 1)
        for (let showing = 2; showing <= 3; ++showing) {
            holder.visible = false
            holder.visible = true
            compare(saved, showing - 2, "an overlay saves nothing")
            view.inCentre = false
            compare(saved, showing - 1)
            view.inCentre = true
            tryCompare(view.state, "minimapCaptureTrigger", showing)
        }
        holder.visible = false
        holder.visible = true
        wait(100)
        compare(view.state.minimapCaptureTrigger, 3, "one load a coming to the centre, none an overlay")
        holder.visible = false
        holder.destroy()
        tryVerify(function() { return saved === 3 }, 5000, "a quit under an overlay saves")
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }

    function test_goldens(data) {
        crumbs.Appearance.forced = data.mode
        cards.Appearance.forced = data.mode
        waitForRendering(crumbs)
        compare(Golden.compare(crumbs, "breadcrumb_minimap_" + data.tag), "")
        compare(Golden.compare(cards, "node_cards_" + data.tag), "")
    }
}
