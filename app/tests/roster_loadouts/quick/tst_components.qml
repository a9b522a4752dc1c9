import QtQuick
import QtTest
import Kivo
import KivoTest

// The loadout section components in both appearances, and the slot placeholders' counts.
TestCase {
    id: testCase
    name: "LoadoutComponents"
    when: windowShown
    width: 320
    height: 330
    visible: true

    Component {
        id: board
        Rectangle {
            width: 320
            height: 330
            color: Appearance.kivo.backgroundDark

            Column {
                x: 12
                y: 12
                width: 296
                spacing: 10

                LoadoutSectionHeader {
                    width: parent.width
                    title: "Equipped (2/8)"
                    GridCard {
                        width: parent.width
                        Text {
                            text: "Card content"
                            color: Appearance.kivo.textPrimary
                            font.pixelSize: 12
                        }
                    }
                    EmptySlotsCompact { count: 3 }
                }
                LoadoutSectionHeader {
                    width: parent.width
                    title: ""
                    EmptySlotMessage { message: "NO LOADOUT" }
                    EmptySlotMessageCompact { message: "No skills" }
                }
                Column {
                    width: parent.width
                    spacing: 6
                    EmptySlots { count: 2; label: "EMPTY SLOT" }
                }
            }
        }
    }

    Component {
        id: counted
        Column {
            property alias rows: slots.count
            property alias squares: compact.count
            width: 200
            EmptySlots { id: slots; label: "EMPTY" }
            EmptySlotsCompact { id: compact }
        }
    }

    function test_goldens_in_both_appearances_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_goldens_in_both_appearances(data) {
        const item = createTemporaryObject(board, testCase)
        item.Appearance.forced = data.forced
        waitForRendering(item)
        compare(Golden.compare(item, "components_" + data.tag), "")
    }

    function test_counts_below_one_draw_nothing_data() {
        return [{ tag: "0", count: 0, height: 0 }, { tag: "-1", count: -1, height: 0 }, { tag: "1", count: 1 }]
    }
    function test_counts_below_one_draw_nothing(data) {
        const column = createTemporaryObject(counted, testCase, { rows: data.count, squares: data.count })
        // The column holds the repeater, the compact row and as many rows as drawn.
        compare(column.children.length - 2, Math.max(0, data.count))
        const compact = column.children[column.children.length - 1]
        compare(compact.visible, data.count > 0)
        if (data.count < 1) {
            compare(column.implicitHeight, 0)
        } else {
            compare(compact.children.length - 1, 1)
            verify(column.implicitHeight > 28)
        }
    }
}
