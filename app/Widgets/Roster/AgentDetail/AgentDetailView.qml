import QtQuick
import QtQuick.Shapes
import Kivo

// The overlay screen of one roster agent: header, loadout bar, the review card of a pending
// registry update, and the tabbed card of the agent's settings. It always shows the roster's live
// record, so every change the store publishes re-renders it. The overlay layer gives `content`
// (agent, participant) and `overlay` (whose dismiss() closes the screen); tests give `backend` and
// `updates` instead of the application's store.
Rectangle {
    id: view

    property var content
    property var overlay
    property var backend: null
    property var updates: null
    // Emitted by the header's close button, the only way out from within the screen.
    signal dismiss()
    readonly property alias controller: controller
    readonly property alias header: header
    readonly property alias reviewCard: review
    readonly property alias tabStrip: strip
    readonly property alias sectionArea: area
    readonly property alias scroller: scroller
    readonly property Item section: sectionLoader.item
    readonly property var kivo: Appearance.kivo

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    onDismiss: if (overlay) overlay.dismiss()

    // The screen scrolls as a whole, by wheel and by keyboard: the arrows by a line, Page Up and
    // Page Down by most of a screen, Home and End to either end. Keys a focused field takes (its
    // own arrows) stay with it; the rest go on to the overlay.
    function scrollBy(dy) {
        const bottom = Math.max(0, scroller.contentHeight - scroller.height)
        scroller.contentY = Math.max(0, Math.min(bottom, scroller.contentY + dy))
    }
    Keys.onPressed: function(event) {
        const page = scroller.height * 0.9
        switch (event.key) {
        case Qt.Key_Up: scrollBy(-40); break
        case Qt.Key_Down: scrollBy(40); break
        case Qt.Key_PageUp: scrollBy(-page); break
        case Qt.Key_PageDown: scrollBy(page); break
        case Qt.Key_Home: scrollBy(-scroller.contentHeight); break
        case Qt.Key_End: scrollBy(scroller.contentHeight); break
        default: event.accepted = false; return
        }
        event.accepted = true
    }
    // The keyboard reaches the screen from its opening on (no field is focused yet).
    Component.onCompleted: forceActiveFocus()

    implicitWidth: 800
    implicitHeight: layout.implicitHeight
    color: kivo.backgroundDark

    AgentDetailController {
        id: controller
        agent: view.content ? view.content.agent : undefined
        participant: view.content ? view.content.participant : undefined
        backend: view.backend
        updates: view.updates
    }

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: 0; centerY: 0; centerRadius: 600
                focalX: 0; focalY: 0; focalRadius: 0
                GradientStop { position: 0; color: view.faded(view.kivo.accent, 0.05) }
                GradientStop { position: 1; color: "transparent" }
            }
            PathLine { x: view.width; y: 0 }
            PathLine { x: view.width; y: view.height }
            PathLine { x: 0; y: view.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: layout.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: layout
            width: view.width

            AgentDetailHeader {
                id: header
                width: parent.width
                agent: controller.currentAgent
                onDismiss: view.dismiss()
            }
            LoadoutBar {
                width: parent.width
                agent: controller.currentAgent
                backend: view.backend
            }
            Item {
                width: parent.width
                implicitHeight: body.implicitHeight + 48

                Column {
                    id: body
                    x: 24
                    y: 24
                    width: parent.width - 48
                    spacing: 20

                    PendingUpdateReviewCard {
                        id: review
                        width: parent.width
                        visible: controller.showsPendingUpdateCard
                        changes: controller.pendingChanges
                        isApplying: controller.isApplyingPendingUpdate
                        errorMessage: controller.pendingUpdateError
                        onAcceptAll: controller.acceptAll()
                        onAcceptChange: function(change) { controller.acceptChange(change.id) }
                        onDismiss: controller.dismissPendingUpdate()
                    }

                    Rectangle {
                        id: tabCard
                        width: parent.width
                        height: strip.height + 1 + area.height
                        radius: 10
                        clip: true
                        color: view.faded(view.kivo.surface, 0.15)

                        Rectangle {
                            id: strip
                            width: parent.width
                            height: tabRow.implicitHeight
                            color: view.faded(view.kivo.surface, 0.5)
                            Row {
                                id: tabRow
                                Repeater {
                                    model: controller.tabs
                                    AgentDetailTabButton {
                                        required property string modelData
                                        objectName: "tab_" + modelData
                                        tab: modelData
                                        isSelected: controller.selectedTab === modelData
                                        onClicked: controller.selectTab(modelData)
                                    }
                                }
                            }
                        }
                        Rectangle {
                            y: strip.height
                            width: parent.width
                            height: 1
                            color: view.kivo.borderSubtle
                        }
                        Item {
                            id: area
                            y: strip.height + 1
                            width: parent.width
                            // Every tab is as tall as its content, at least 300 points; the screen
                            // scrolls what does not fit (a long catalog of tools, the Harness form).
                            height: (sectionLoader.item ? Math.max(300, sectionLoader.item.height) : 300) + 48
                            clip: true
                            Loader {
                                id: sectionLoader
                                x: 24
                                y: 24
                                width: parent.width - 48
                                sourceComponent: {
                                    switch (controller.selectedTab) {
                                    case "Harness": return AgentDetailSections.section("Harness")
                                    case "Prompt": return promptSection
                                    case "Tools": return toolsSection
                                    case "Skills": return skillsSection
                                    case "Tuning": return tuningSection
                                    case "Party": return controller.participant !== undefined
                                                         ? AgentDetailSections.section("Party") : null
                                    }
                                    return null
                                }
                                // A registered section gets the live record (and the participant).
                                onLoaded: {
                                    if (controller.selectedTab === "Harness" && "contentHeight" in item)
                                        item.height = Qt.binding(function() { return Math.max(300, item.contentHeight) })
                                    if ("agent" in item)
                                        item.agent = Qt.binding(function() { return controller.currentAgent })
                                    if ("participant" in item)
                                        item.participant = Qt.binding(function() { return controller.participant })
                                }
                            }
                        }
                        // The outline over the content, inside the card's edge.
                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: "transparent"
                            border.width: 1
                            border.color: view.kivo.borderSubtle
                        }
                    }
                }
            }
        }
    }

    Component { id: promptSection; PromptSection { backend: view.backend } }
    Component { id: toolsSection; ToolsSection { backend: view.backend } }
    Component { id: skillsSection; SkillsSection { backend: view.backend } }
    Component { id: tuningSection; TuningSection { backend: view.backend } }
}
