import QtQuick
import QtTest
import Kivo
import KivoTest

// Every cockpit shape filled and stroked, in the dark palette, as one image.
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
            x: 16
            y: 16
            columns: 3
            spacing: 16

            CockpitShape {
                width: 100; height: 70
                fillColor: Appearance.kivo.surface
                strokeColor: Appearance.kivo.accent
                strokeWidth: 1
                strokeInside: true
            }
            CockpitShape {
                width: 100; height: 70
                chamfer: 20
                sides: CockpitShape.TopLeft | CockpitShape.BottomRight
                fillColor: Appearance.kivo.deepGreen
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            Item {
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
                width: 100; height: 70
                kind: CockpitShape.TopEdgeTab
                cornerRadius: 14
                fillColor: Appearance.kivo.backgroundLight
                strokeColor: Appearance.kivo.textSecondary
                strokeWidth: 2
                strokeInside: true
            }
            Item {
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
                width: 100; height: 70
                kind: CockpitShape.TopRoundedRectangle
                cornerRadius: 16
                fillColor: Appearance.kivo.blocked
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
                width: 100; height: 70
                kind: CockpitShape.BottomRoundedRectangle
                cornerRadius: 16
                fillColor: Appearance.kivo.success
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
                width: 100; height: 70
                sides: 0
                fillColor: Appearance.kivo.error
                strokeColor: Appearance.kivo.textPrimary
                strokeWidth: 2
                strokeInside: true
            }
            CockpitShape {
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

    function test_every_shape_filled_and_stroked() {
        waitForRendering(board)
        compare(Golden.compare(board, "shapes"), "")
    }
}
