import QtQuick
import Kivo

// The settings ("the attic"): the panel that hangs from the top of the cockpit in the settings
// drawer, with the tab below it that stays in sight while the drawer is closed. The panel holds a
// header row, the sidebar of sections and the selected section's view; the view is made anew each
// time the drawer opens or closes. Beside the tab, an update tab appears while a downloaded update
// waits to be installed.
//
// The drawer gives `isExpanded` and `safeAreaInsets` (only the leading and trailing sides count) and
// listens to `toggleRequested`, which the header row and the tab send.
Item {
    id: view

    property var updater: null
    property bool isExpanded: false
    property hudSafeInsets safeAreaInsets
    // isUpdateReadyToInstall, hasImmediateInstallHandler and runImmediateInstallHandler().
    property QtObject updaterDelegate: LiveChannelUpdaterDelegate
    property string selectedSection: AtticSections.first
    property bool isUpdateSpinning: false
    readonly property real basePadding: 20
    readonly property real tabWidth: 120
    readonly property real tabHeight: 36
    signal toggleRequested()

    readonly property var kivo: Appearance.kivo
    readonly property alias panel: panel
    readonly property alias sidebar: sidebar
    readonly property alias content: content
    readonly property alias header: header
    readonly property alias tabHandle: handle
    readonly property alias updateTab: updateTab
    readonly property bool updateReady: updaterDelegate ? updaterDelegate.isUpdateReadyToInstall : false

    function installUpdate() {
        isUpdateSpinning = true
        if (updaterDelegate && updaterDelegate.hasImmediateInstallHandler)
            updaterDelegate.runImmediateInstallHandler()
    }

    // Only an open panel casts its shadow: a closed one would leave a band along the top edge.
    Glow {
        visible: view.isExpanded
        anchors.fill: panel
        anchors.margins: -extent
        cornerRadius: 16
        color: Qt.rgba(0, 0, 0, 0.5)
        radius: 20
        offsetY: 8
    }

    Item {
        id: panel
        x: Math.max(view.basePadding, view.safeAreaInsets.leading)
        width: Math.max(0, view.width - x - Math.max(view.basePadding, view.safeAreaInsets.trailing))
        height: Math.max(0, view.height - view.tabHeight)

        CockpitShape {
            anchors.fill: parent
            kind: CockpitShape.BottomRoundedRectangle
            cornerRadius: 16
            fillColor: view.kivo.backgroundLight
        }

        Item {
            id: header
            objectName: "atticHeader"
            width: parent.width
            height: 24 + 28
            Row {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    anchors.baseline: subtitle.baseline
                    text: "Attic"
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 13
                    font.bold: true
                    font.letterSpacing: 2
                    color: view.kivo.accent
                }
                Text {
                    id: subtitle
                    anchors.verticalCenter: parent.verticalCenter
                    text: "System state and configuration"
                    font.pixelSize: 12
                    color: view.kivo.textSecondary
                }
            }
            Item {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 12
                    color: view.kivo.textSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: view.toggleRequested()
            }
        }
        Rectangle {
            id: divider
            anchors.top: header.bottom
            width: parent.width
            height: 1
            color: view.kivo.border
            opacity: 0.3
        }

        // The split: the sidebar (180 to 200 points, the rest left to the content, at least 500) and
        // the content. The lower corners are rounded with the panel: each column draws its own
        // rounded background, cut at the split.
        Item {
            id: split
            anchors.top: divider.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            readonly property real sidebarWidth: Math.max(180, Math.min(200, width - 500))

            Item {
                width: split.sidebarWidth
                height: parent.height
                clip: true
                CockpitShape {
                    width: parent.width + 16
                    height: parent.height
                    kind: CockpitShape.BottomRoundedRectangle
                    cornerRadius: 16
                    fillColor: Qt.rgba(view.kivo.surface.r, view.kivo.surface.g, view.kivo.surface.b,
                                       view.kivo.surface.a * 0.5)
                }
                AtticSidebar {
                    id: sidebar
                    anchors.fill: parent
                    color: "transparent"
                    selection: view.selectedSection
                    onSelectionRequested: function(section) { view.selectedSection = section }
                }
            }
            Rectangle {
                x: split.sidebarWidth
                width: 1
                height: parent.height
                color: view.kivo.border
                opacity: 0.3
            }
            Item {
                x: split.sidebarWidth + 1
                width: parent.width - x
                height: parent.height
                clip: true
                CockpitShape {
                    x: -16
                    width: parent.width + 16
                    height: parent.height
                    kind: CockpitShape.BottomRoundedRectangle
                    cornerRadius: 16
                    fillColor: view.kivo.backgroundDark
                }
                AtticContent {
                    id: content
                    anchors.fill: parent
                    color: "transparent"
                    section: view.selectedSection
                    updater: view.updater
                    rebuildKey: view.isExpanded
                }
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            x: 16
            width: parent.width - 32
            height: 1
            color: view.kivo.accent
            opacity: 0.2
        }
        CockpitShape {
            anchors.fill: parent
            kind: CockpitShape.BottomRoundedRectangle
            cornerRadius: 16
            fillColor: "transparent"
            strokeColor: view.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
        }
    }

    // The tab row: the handle centred below the panel, the update tab to its right.
    AtticTab {
        id: handle
        objectName: "atticTab"
        x: (view.width - width) / 2
        y: view.height - view.tabHeight
        width: view.tabWidth
        height: view.tabHeight
        Accessible.name: view.isExpanded ? "Close the attic" : "Open the attic"
        onClicked: view.toggleRequested()

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "gear"
            size: 10
            color: view.kivo.accent
        }
        Text {
            text: "Attic"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.bold: true
            font.letterSpacing: 0.5
            color: view.kivo.accent
        }
        SymbolIcon {
            objectName: "chevron"
            anchors.verticalCenter: parent.verticalCenter
            name: view.isExpanded ? "chevron.up" : "chevron.down"
            size: 10
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.7)
        }
    }

    AtticTab {
        id: updateTab
        objectName: "updateTab"
        x: handle.x + view.tabWidth + 100
        y: handle.y
        width: labelWidth + 40
        height: view.tabHeight
        transformOrigin: Item.Left
        enabled: view.updateReady
        visible: opacity > 0
        opacity: view.updateReady ? 1 : 0
        scale: view.updateReady ? 1 : 0.96
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        Accessible.name: "Click to update"
        onClicked: view.installUpdate()

        SymbolIcon {
            id: updateIcon
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.triangle.2.circlepath"
            size: 10
            color: view.kivo.success
            RotationAnimator on rotation {
                running: view.isUpdateSpinning
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
        Text {
            text: "Click to update"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.bold: true
            font.letterSpacing: 0.5
            color: view.kivo.success
        }
    }
}
