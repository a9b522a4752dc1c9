import QtQuick
import Kivo

// The skills tab: the equipped skills against the agent's slots, and the catalogue of the skills
// folder without them.
Column {
    id: section

    property var agent
    property var backend: null
    readonly property alias controller: skills

    spacing: 16

    SkillsController {
        id: skills
        agent: section.agent
        backend: section.backend
    }

    LoadoutSectionHeader {
        width: section.width
        title: skills.equippedTitle

        EmptySlotMessageCompact {
            visible: skills.equipped.length === 0
            message: "No skills"
        }
        ChipGrid {
            width: parent.width
            visible: skills.equipped.length > 0
            Repeater {
                model: skills.equipped
                SkillChip {
                    id: equippedChip
                    width: parent.cellWidth
                    skill: modelData
                    onUnequip: id => skills.unequip(id)
                    onSetEager: (id, eager) => skills.setEager(id, eager)
                    Connections {
                        target: skills
                        function onEagerRestored(id, eager) { equippedChip.restore(id, eager) }
                    }
                }
            }
        }
        EmptySlotsCompact {
            count: skills.placeholderCount
        }
    }

    LoadoutSectionHeader {
        width: section.width
        title: "Catalog"

        EmptySlotMessageCompact {
            visible: skills.available.length === 0
            message: "No skills"
        }
        ChipGrid {
            width: parent.width
            visible: skills.available.length > 0
            Repeater {
                model: skills.available
                CatalogSkillChip {
                    width: parent.cellWidth
                    skill: modelData
                    canEquip: skills.canEquip
                    onEquip: id => skills.equip(id)
                }
            }
        }
    }
}
