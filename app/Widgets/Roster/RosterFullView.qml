import QtQuick
import Kivo

// The Roster widget at full size: sections on the left (Agents, Skills, Prompts), the section's
// page in the middle, its actions on the right. The page owns the section choice and the registry
// synchronisation and restore, with their confirmation and error text; every opening starts on
// Agents with neither.
Item {
    id: view

    property var store: AgentStore
    // The widget host's saved state: the roster keeps nothing across openings.
    property var restoredSnapshot
    property var saveSnapshot
    readonly property alias state_: pageState
    readonly property real sidebarWidth: 220
    // Kept free at the left and right edges, as the Actions page keeps, so the side columns never
    // touch the window's edges where the page is narrower than the centred row's full width.
    readonly property real edgeMargin: 24
    readonly property real contentWidth: RosterLook.contentWidth(width - 2 * edgeMargin)
    readonly property var kivo: Appearance.kivo

    RosterFullState {
        id: pageState
        store: view.store
    }
    // Set by the widget host, which keeps the view between openings; an opening is the widget coming
    // to the centre. (The view is also hidden while an overlay covers the cockpit, which is no
    // opening: the page keeps its section under the prompt form or an agent's detail.)
    property bool inCentre: true
    onInCentreChanged: if (inCentre) pageState.startOver()

    Row {
        anchors.centerIn: parent
        height: parent.height
        spacing: 0

        Item {
            objectName: "leftColumn"
            width: view.sidebarWidth
            height: parent.height
            RosterSidebar {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                sections: pageState.sections
                selection: pageState.selectedSection
                onSelectionRequested: section => pageState.selectedSection = section
            }
        }
        Item { width: 68; height: 1 }
        Item {
            objectName: "contentArea"
            width: view.contentWidth
            height: parent.height
            clip: true
            Loader {
                id: content
                width: parent.width
                height: parent.height
                sourceComponent: pageState.selectedSection === RosterFullState.Skills ? skillsPage
                               : pageState.selectedSection === RosterFullState.Prompts ? promptsPage : agentsPage
            }
        }
        Item { width: 68; height: 1 }
        Item {
            objectName: "rightColumn"
            width: view.sidebarWidth
            height: parent.height
            Loader {
                id: actions
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                sourceComponent: pageState.selectedSection === RosterFullState.Skills ? skillsActions
                               : pageState.selectedSection === RosterFullState.Prompts ? promptsActions : agentsActions
            }
        }
    }

    Component {
        id: agentsPage
        Flickable {
            contentHeight: agents.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            RosterAgentsView {
                id: agents
                width: parent.width
                store: view.store
            }
        }
    }
    Component { id: skillsPage; RosterSkillsView {} }
    Component { id: promptsPage; RosterPromptsView {} }

    Component {
        id: agentsActions
        Column {
            spacing: 12
            RegistryUtilityStrip {
                objectName: "registryStrip"
                width: parent.width
                lastSyncAt: view.store ? view.store.lastRegistrySyncAt : undefined
                pendingCount: view.store ? view.store.pendingRegistryUpdateCount : 0
                isSyncingRegistry: view.store ? view.store.isSyncingRegistry : false
                isSyncDisabled: pageState.isSyncDisabled
                isResettingRegistry: pageState.isResettingToRegistry
                syncErrorMessage: pageState.syncErrorMessage
                onSync: pageState.syncRegistry()
                onReset: pageState.requestReset()
            }
            AddAgentCard { width: parent.width }
        }
    }
    Component {
        id: skillsActions
        Column {
            spacing: 12
            ImportSkillFolderCard { width: parent.width }
            ImportSkillURLCard { width: parent.width }
        }
    }
    Component {
        id: promptsActions
        Column {
            spacing: 12
            AddPromptCard { width: parent.width }
            ImportPromptCard { width: parent.width }
        }
    }

    // The restore confirmation, over the whole page.
    Rectangle {
        anchors.fill: parent
        visible: pageState.showResetConfirmation
        color: Qt.rgba(0, 0, 0, 0.4)
        MouseArea { anchors.fill: parent }
        LibraryAlert {
            objectName: "resetAlert"
            anchors.centerIn: parent
            title: "Restore Default Agents?"
            message: "This restores registry-known agents to default settings. User-created agents and roster slot assignments are preserved."
            cancelText: "Cancel"
            destructiveText: "Restore"
            onCancelled: pageState.cancelReset()
            onConfirmed: pageState.confirmReset()
        }
    }
}
