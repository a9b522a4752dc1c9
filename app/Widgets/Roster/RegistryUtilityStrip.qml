import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The registry panel of the roster's agents section: when the roster last synchronised with the
// registry (kept current by the time tick), how many agents have an offered update, a sync button
// whose symbol turns while a synchronisation runs, the restore button and the last error. The host
// passes every value and both actions; the strip calls nothing itself.
Item {
    id: strip

    property var lastSyncAt: undefined
    property int pendingCount: 0
    property bool isSyncingRegistry: false
    property bool isSyncDisabled: false
    property bool isResettingRegistry: false
    property string syncErrorMessage: ""
    signal sync()
    signal reset()

    readonly property alias status: status
    readonly property alias syncSymbol: syncSymbol
    readonly property bool isRefreshIconSpinning: spin.running
    readonly property var kivo: Appearance.kivo

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitWidth: 220
    implicitHeight: column.implicitHeight + 20

    RegistrySyncStatus {
        id: status
        lastSyncAt: strip.lastSyncAt === undefined || strip.lastSyncAt === null ? new Date(NaN) : strip.lastSyncAt
        isSyncingRegistry: strip.isSyncingRegistry
        pendingCount: strip.pendingCount
    }

    CockpitShape {
        anchors.fill: parent
        chamfer: 12
        fillColor: strip.faded(strip.kivo.surface, 0.32)
        strokeColor: strip.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 10

        Item {
            width: parent.width
            height: Math.max(statusText.implicitHeight, 18)
            Text {
                id: statusText
                objectName: "statusText"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - syncButton.width - 8
                text: status.statusText
                elide: Text.ElideRight
                maximumLineCount: 1
                font { family: "DejaVu Sans Mono"; pixelSize: 10; weight: Font.Medium }
                color: status.statusTone === RegistrySyncStatus.Syncing ? strip.kivo.info
                     : status.statusTone === RegistrySyncStatus.NeverSynced ? strip.kivo.textTertiary
                     : strip.kivo.success
            }
            Item {
                id: syncButton
                objectName: "syncButton"
                readonly property bool enabled_: !strip.isSyncDisabled
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                SymbolIcon {
                    id: syncSymbol
                    anchors.centerIn: parent
                    name: "arrow.clockwise"
                    size: 11
                    color: strip.isSyncDisabled ? strip.kivo.textTertiary : strip.kivo.textSecondary
                    RotationAnimation on rotation {
                        id: spin
                        running: strip.isSyncingRegistry
                        loops: Animation.Infinite
                        from: 0
                        to: 360
                        duration: 900
                    }
                    NumberAnimation on rotation {
                        id: settle
                        running: false
                        to: 0
                        duration: 150
                        easing.type: Easing.OutQuad
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: syncButton.enabled_
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: strip.sync()
                    ToolTip.visible: containsMouse
                    ToolTip.text: "Sync registry"
                }
            }
        }

        Row {
            objectName: "pendingRow"
            visible: strip.pendingCount >= 1
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: countText.implicitWidth + 12
                height: countText.implicitHeight + 4
                radius: height / 2
                color: strip.kivo.accent
                Text {
                    id: countText
                    objectName: "pendingCount"
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: strip.pendingCount
                    font { family: "DejaVu Sans Mono"; pixelSize: 9; bold: true }
                    color: strip.kivo.backgroundDark
                }
            }
            Text {
                objectName: "pendingText"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: status.pendingText
                elide: Text.ElideRight
                maximumLineCount: 1
                font { family: "DejaVu Sans Mono"; pixelSize: 10; weight: Font.Medium }
                color: strip.kivo.accent
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: strip.faded(strip.kivo.borderSubtle, 0.45)
        }

        Rectangle {
            id: restore
            objectName: "restoreButton"
            width: parent.width
            height: Math.max(28, restoreRow.implicitHeight)
            radius: 6
            color: strip.faded(strip.kivo.surface, 0.2)
            Row {
                id: restoreRow
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 8
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.counterclockwise"
                    size: 10
                    color: strip.kivo.textSecondary
                }
                Text {
                    objectName: "restoreLabel"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: strip.isResettingRegistry ? "Restoring..." : "Restore Default Agents"
                    font { family: "DejaVu Sans Mono"; pixelSize: 10; bold: true }
                    color: strip.kivo.textSecondary
                }
            }
            BusyIndicator {
                objectName: "restoreProgress"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: strip.isResettingRegistry
                running: visible
                width: 28
                height: 28
                scale: 0.55
            }
            MouseArea {
                objectName: "restoreArea"
                anchors.fill: parent
                enabled: !strip.isResettingRegistry
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.reset()
            }
        }

        Text {
            objectName: "errorText"
            textFormat: Text.PlainText
            width: parent.width
            visible: strip.syncErrorMessage !== ""
            text: strip.syncErrorMessage
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            font { family: "DejaVu Sans Mono"; pixelSize: 10; weight: Font.Medium }
            color: strip.faded(strip.kivo.error, 0.9)
        }
    }

    // Back to rest quickly when a synchronisation ends; the symbol stays still otherwise.
    onIsSyncingRegistryChanged: if (!isSyncingRegistry) settle.start()
}
