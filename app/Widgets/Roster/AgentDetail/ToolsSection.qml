import QtQuick
import Kivo

// The tools tab: the integrations equipped on the active loadout and the connected ones not
// equipped. Clicks and drags of one plain-text id move a tile between the two parts.
Column {
    id: section

    property var agent
    property var backend: null
    readonly property alias controller: tools

    spacing: 16

    readonly property var workspaceTile: ({ id: "kivo-workspace", name: "Kivo workspace",
                                            description: "The LifeMap, its entries and moves, for every party turn" })

    ToolsController {
        id: tools
        agent: section.agent
        backend: section.backend
    }

    // The ids a drop carries: its text, or the id of a tile dragged inside the window.
    function dropItems(drop) {
        if (drop.hasText)
            return [drop.text]
        if (drop.source && drop.source.dragId !== undefined)
            return [drop.source.dragId]
        return []
    }

    DropArea {
        objectName: "equippedPart"
        width: section.width
        height: equippedPart.implicitHeight
        keys: ["text/plain"]
        onDropped: drop => { drop.accepted = tools.dropOnEquipped(section.dropItems(drop)) }

        LoadoutSectionHeader {
            id: equippedPart
            width: section.width
            title: "Equipped"

            EmptySlotMessageCompact {
                objectName: "noEquippedTools"
                visible: tools.equipped.length === 0 && !tools.workspaceOn
                message: "No tools"
            }
            ChipGrid {
                width: parent.width
                visible: tools.equipped.length > 0 || tools.workspaceOn
                // The workspace's own tools (the LifeMap, entries, moves): on until switched off.
                ToolChip {
                    objectName: "workspaceTools"
                    visible: tools.workspaceOn
                    width: parent.cellWidth
                    tool: section.workspaceTile
                    isEquipped: true
                    interactive: tools.interactionEnabled
                    onTapped: tools.setWorkspaceOn(false)
                }
                Repeater {
                    model: tools.equipped
                    ToolChip {
                        width: parent.cellWidth
                        tool: modelData
                        isEquipped: true
                        interactive: tools.interactionEnabled
                        onTapped: id => tools.unequip(id)
                    }
                }
            }
        }
    }

    DropArea {
        objectName: "cataloguePart"
        width: section.width
        height: cataloguePart.implicitHeight
        keys: ["text/plain"]
        onDropped: drop => { drop.accepted = tools.dropOnCatalogue(section.dropItems(drop)) }

        LoadoutSectionHeader {
            id: cataloguePart
            width: section.width
            title: "Catalog"

            EmptySlotMessageCompact {
                visible: tools.available.length === 0 && tools.workspaceOn
                message: "No tools"
            }
            ChipGrid {
                width: parent.width
                visible: tools.available.length > 0 || !tools.workspaceOn
                Repeater {
                    model: tools.available
                    ToolChip {
                        objectName: "tool_" + modelData.id
                        width: parent.cellWidth
                        tool: modelData
                        isEquipped: false
                        interactive: tools.interactionEnabled
                        onTapped: id => tools.equip(id)
                    }
                }
                ToolChip {
                    objectName: "workspaceToolsOff"
                    visible: !tools.workspaceOn
                    width: parent.cellWidth
                    tool: section.workspaceTile
                    isEquipped: false
                    interactive: tools.interactionEnabled
                    onTapped: tools.setWorkspaceOn(true)
                }
            }
        }
    }
}
