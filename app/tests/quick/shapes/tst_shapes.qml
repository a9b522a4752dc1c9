import QtQuick
import QtTest
import Kivo
import KivoTest

// Every cockpit shape filled and stroked, in the dark palette, an image each.
TestCase {
    id: testCase
    name: "Shapes"
    width: 364
    height: 274
    when: windowShown
    visible: true

    Rectangle {
        id: board
        width: 364
        height: 274
        Appearance.forced: Appearance.Dark
        color: Appearance.kivo.graphBackground

        Grid {
            id: grid
            x: 16
            y: 16
            columns: 3
            spacing: 16

            CockpitShape {
                objectName: "panel"
                width: 100; height: 70
                fillColor: Appearance.kivo.surface
                strokeColor: Appearance.kivo.accent
                strokeWidth: 1
                strokeInside: true
            }
            CockpitShape {
                objectName: "panel_two_corners"
                width: 100; height: 70
                chamfer: 20
                sides: CockpitShape.TopLeft | CockpitShape.BottomRight
                fillColor: Appearance.kivo.deepGreen
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            Item {
                objectName: "tech_corners"
                width: 100; height: 70
                Repeater {
                    model: [CockpitShape.TopLeft, CockpitShape.TopRight, CockpitShape.BottomLeft, CockpitShape.BottomRight]
                    CockpitShape {
                        anchors.fill: parent
                        kind: CockpitShape.TechCorner
                        corner: modelData
                        size: 18
                        strokeColor: Appearance.kivo.accent
                        strokeWidth: 2
                        strokeInside: true
                    }
                }
            }
            CockpitShape {
                objectName: "top_edge_tab"
                width: 100; height: 70
                kind: CockpitShape.TopEdgeTab
                cornerRadius: 14
                fillColor: Appearance.kivo.backgroundLight
                strokeColor: Appearance.kivo.textSecondary
                strokeWidth: 2
                strokeInside: true
            }
            Item {
                objectName: "inset_top_edge_tab"
                width: 100; height: 70
                CockpitShape {
                    anchors.fill: parent
                    kind: CockpitShape.TopEdgeTab
                    cornerRadius: 14
                    strokeColor: Appearance.kivo.textTertiary
                    strokeWidth: 1
                    strokeInside: true
                }
                CockpitShape {
                    anchors.fill: parent
                    kind: CockpitShape.InsetTopEdgeTab
                    cornerRadius: 14
                    insetAmount: 6
                    fillColor: Appearance.kivo.info
                    strokeColor: Appearance.kivo.textPrimary
                    strokeWidth: 1
                    strokeInside: true
                }
            }
            CockpitShape {
                objectName: "top_rounded_rectangle"
                width: 100; height: 70
                kind: CockpitShape.TopRoundedRectangle
                cornerRadius: 16
                fillColor: Appearance.kivo.blocked
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
                objectName: "bottom_rounded_rectangle"
                width: 100; height: 70
                kind: CockpitShape.BottomRoundedRectangle
                cornerRadius: 16
                fillColor: Appearance.kivo.success
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
                objectName: "panel_no_corners"
                width: 100; height: 70
                sides: 0
                fillColor: Appearance.kivo.error
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
                objectName: "panel_inset"
                width: 100; height: 70
                insetAmount: 8
                chamfer: 30
                fillColor: Appearance.kivo.surfaceHover
                strokeColor: Appearance.kivo.info
                strokeWidth: 1
                strokeInside: true
            }
        }
    }

    // One image per cell, so that a moved edge is a large share of its pixels.
    function test_every_shape_filled_and_stroked() {
        let compared = 0
        for (let i = 0; i < grid.children.length; ++i) {
            const cell = grid.children[i]
            if (cell.objectName === "")
                continue
            compare(Golden.compare(cell, "shape_" + cell.objectName), "", cell.objectName)
            ++compared
        }
        compare(compared, 9)
    }
}
