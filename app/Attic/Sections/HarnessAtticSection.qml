import QtQuick
import Kivo

// The Harness section: the coding-agent programs Kivo can hand work to, one tab each (configured
// ones first), the selected one's setup panel, and the terminal agent sessions open in. Each time
// it is made it loads the definitions and scans for the programs.
Column {
    id: section
    objectName: "harnessSection"

    // The section's state; tests give one over their own settings.
    property HarnessSettingsController controller: ownController
    readonly property var kivo: Appearance.kivo
    property string selectedTerminal: TerminalService.preferredTerminal

    spacing: 20

    HarnessSettingsController { id: ownController }
    Component.onCompleted: controller.appear()

    AtticSectionHeader {
        title: "Harness"
        icon: "terminal"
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
            text: "Configure CLI coding agents that Kivo can dispatch work to."
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: section.kivo.textSecondary
        }
    }
    AtticCard {
        width: section.width
        padding: 0
        Column {
            visible: section.controller.harnesses.length === 0
            width: parent.width
            padding: 16
            spacing: 12
            Text {
                objectName: "noHarnesses"
                width: parent.width - 32
                text: "No harnesses available yet. Sync the registry to load the harness definitions."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: section.kivo.textSecondary
            }
            HarnessButton {
                objectName: "syncRegistryButton"
                text: section.controller.syncing ? "Syncing..." : "Sync Registry"
                icon: "arrow.clockwise"
                busy: section.controller.syncing
                enabled: !section.controller.syncing
                onClicked: section.controller.runRegistrySync()
            }
            Text {
                objectName: "syncMessage"
                visible: text !== ""
                width: parent.width - 32
                text: section.controller.syncMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: section.controller.syncFailed ? section.kivo.error : section.kivo.textSecondary
            }
        }
        Column {
            visible: section.controller.harnesses.length > 0
            width: parent.width
            Rectangle {
                width: parent.width
                height: tabs.implicitHeight
                radius: 10
                color: Qt.rgba(section.kivo.surface.r, section.kivo.surface.g, section.kivo.surface.b, 0.5)
                Row {
                    id: tabs
                    objectName: "tabs"
                    Repeater {
                        model: section.controller.harnesses
                        delegate: HarnessTab {
                            required property var modelData
                            objectName: "harnessTab_" + modelData.id
                            harness: modelData
                            isSelected: section.controller.selectedTab === modelData.id
                            isConfigured: modelData.isConfigured
                            onClicked: section.controller.selectedTab = modelData.id
                        }
                    }
                }
            }
            AtticDivider {}
            HarnessProposalsBlock { harnessId: section.controller.selectedTab; definitions: section.controller.harnesses; onApplied: section.controller.loadHarnesses() }
            HarnessApprovalPolicyBlock { visible: section.controller.selectedTab !== ""; harnessId: section.controller.selectedTab }
            Item {
                width: parent.width
                height: router.item ? router.item.implicitHeight + 8 : 0
                HarnessSetupRouter {
                    id: router
                    objectName: "router"
                    x: 16
                    y: 8
                    width: parent.width - 32
                    harness: section.controller.selectedHarness
                    section: section.controller
                }
            }
        }
    }
    AtticDivider {}
    AtticCard {
        width: section.width
        Column {
            width: parent.width
            spacing: 12
            Text {
                text: "Terminal"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: section.kivo.textPrimary
            }
            Text {
                text: "Choose which terminal to use when opening agent sessions"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: section.kivo.textSecondary
            }
            Row {
                objectName: "terminals"
                topPadding: 4
                spacing: 8
                Repeater {
                    model: TerminalService.installedTerminals
                    delegate: TerminalButton {
                        required property var modelData
                        displayName: modelData.displayName
                        isSelected: section.selectedTerminal === modelData.rawValue
                        onClicked: {
                            section.selectedTerminal = modelData.rawValue
                            TerminalService.preferredTerminal = modelData.rawValue
                        }
                    }
                }
            }
        }
    }
}
