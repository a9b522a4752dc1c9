import QtQuick
import Kivo

// The Updates block of the General section: the running version with the update button, the two
// update toggles, and the history of stable releases, any of which can be installed in place of the
// running one. The history's state lives in `state` (loaded each time the block comes on screen);
// the toggles write the stored settings, and only their later changes reach the updater.
Column {
    id: block
    objectName: "updatesBlock"

    // The application's updater: checkForUpdates(), automaticallyDownloadsUpdates, resetUpdateCycle().
    property var updater: null
    property QtObject updaterDelegate: LiveChannelUpdaterDelegate
    // Asks the application to quit (a pending update is installed on the way out).
    property var terminate: function() { Qt.quit() }
    property bool isVersionHistoryExpanded: false
    readonly property alias history: historyState
    readonly property var kivo: Appearance.kivo
    readonly property bool live: SettingsStorage.liveUpdates

    spacing: 12

    UpdatesAtticState { id: historyState }
    Component.onCompleted: historyState.loadVersions(false)

    Connections {
        target: SettingsStorage
        function onAutoUpdateChanged() {
            if (block.updater) block.updater.automaticallyDownloadsUpdates = SettingsStorage.autoUpdate
        }
        function onLiveUpdatesChanged() {
            if (block.updater) block.updater.resetUpdateCycle()
        }
    }

    component Caption: Text {
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: Appearance.kivo.textSecondary
    }
    component BigText: Text {
        textFormat: Text.PlainText
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 20
        font.bold: true
        color: Appearance.kivo.textPrimary
        elide: Text.ElideRight
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 14
    }
    component Spinner: SymbolIcon {
        id: spinner
        name: "arrow.clockwise"
        size: 11
        color: Appearance.kivo.textSecondary
        RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: spinner.visible }
    }
    component StateCard: AtticCard {
        id: stateCard
        width: parent ? parent.width : 0
        property alias icon: stateIcon.name
        property alias iconColor: stateIcon.color
        property alias text: stateText.text
        property alias textColor: stateText.color
        property bool spinning: false
        default property alias trailing: trailingItems.data
        Item {
            width: parent.width
            height: Math.max(stateText.implicitHeight, trailingItems.implicitHeight)
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Spinner { visible: stateCard.spinning; anchors.verticalCenter: parent.verticalCenter }
                SymbolIcon {
                    id: stateIcon
                    visible: !stateCard.spinning && name !== ""
                    size: 14
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: stateText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Appearance.kivo.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Row {
                id: trailingItems
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The status card.
    AtticCard {
        width: block.width
        Column {
            width: parent.width
            spacing: 12
            Item {
                width: parent.width
                height: Math.max(status.implicitHeight, updateButton.implicitHeight)
                Row {
                    id: status
                    objectName: "status"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - updateButton.width - 12
                    spacing: 8
                    Rectangle {
                        visible: block.live
                        width: 8; height: 8; radius: 4
                        color: Appearance.kivo.success
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Column {
                        width: parent.width - (block.live ? 16 : 0)
                        spacing: 2
                        Caption {
                            objectName: "statusCaption"
                            text: block.live ? "Last updated" : "Current Version"
                        }
                        BigText {
                            objectName: "statusVersion"
                            width: parent.width
                            text: block.live ? historyState.liveLastUpdatedText : "v" + historyState.currentVersion
                        }
                    }
                }
                AtticButton {
                    id: updateButton
                    objectName: "updateButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    emphasised: true
                    text: block.updaterDelegate.isUpdateReadyToInstall ? "Restart to Upgrade" : "Check for Updates"
                    onClicked: {
                        if (block.updaterDelegate.isUpdateReadyToInstall)
                            block.terminate()
                        else if (block.updater)
                            block.updater.checkForUpdates()
                    }
                }
            }
            // What the check the user asked for found, or why it could not run.
            Text {
                objectName: "checkNote"
                width: parent.width
                visible: text !== ""
                text: block.updater && block.updater.checkNote ? block.updater.checkNote : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Appearance.kivo.textSecondary
            }
            AtticDivider {}
            AtticToggleRow {
                objectName: "autoUpdate"
                width: parent.width
                title: "Automatic Updates"
                description: "Automatically download and install updates when available"
                isOn: SettingsStorage.autoUpdate
                onToggled: function(value) { SettingsStorage.autoUpdate = value }
            }
            AtticDivider {}
            AtticToggleRow {
                objectName: "liveUpdates"
                width: parent.width
                title: "Live updates"
                description: "Get changes as they ship."
                isOn: SettingsStorage.liveUpdates
                onToggled: function(value) { SettingsStorage.liveUpdates = value }
            }
        }
    }

    // The history area.
    Column {
        width: block.width
        spacing: 8

        Item {
            objectName: "historyHeader"
            width: parent.width
            height: 24
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    text: "Version History"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Appearance.kivo.textPrimary
                }
                SymbolIcon {
                    objectName: "historyChevron"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 11
                    color: Appearance.kivo.textSecondary
                    rotation: block.isVersionHistoryExpanded ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: block.isVersionHistoryExpanded = !block.isVersionHistoryExpanded
            }
        }

        // What the history shows, in the order it is decided.
        readonly property string shown: !block.isVersionHistoryExpanded ? ""
            : historyState.loadError !== "" ? "error"
            : historyState.versions.length > 0 ? "list"
            : (historyState.isLoadingVersions || !historyState.hasLoadedVersions) ? "loading" : "empty"

        StateCard {
            objectName: "loadErrorCard"
            visible: parent.shown === "error"
            icon: "exclamationmark.triangle"
            iconColor: "orange"
            text: historyState.loadError
        }
        StateCard {
            objectName: "loadingCard"
            visible: parent.shown === "loading"
            spinning: true
            text: "Loading version history..."
            textColor: Appearance.kivo.textPrimary
        }
        StateCard {
            objectName: "emptyCard"
            visible: parent.shown === "empty"
            icon: "clock.arrow.circlepath"
            iconColor: Appearance.kivo.textSecondary
            text: "No version history available."
            textColor: Appearance.kivo.textPrimary
        }
        AtticCard {
            objectName: "listCard"
            visible: parent.shown === "list"
            width: block.width
            Column {
                width: parent.width
                spacing: 6
                Row {
                    width: parent.width
                    spacing: 12
                    component Head: Text {
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Appearance.kivo.textSecondary
                    }
                    Head { text: "Version"; width: parent.width - 150 - 120 - 130 - 36 }
                    Head { text: "Channel"; width: 150 }
                    Head { text: "Released"; width: 120 }
                    Head { text: "Action"; width: 130; horizontalAlignment: Text.AlignRight }
                }
                Rectangle { width: parent.width; height: 1; color: Appearance.kivo.borderSubtle }
                Repeater {
                    model: historyState.versions
                    delegate: Item {
                        id: row
                        required property var modelData
                        readonly property bool installing: historyState.rollbackVersionId === modelData.id
                        objectName: "row_" + modelData.version
                        width: parent.width
                        height: Math.max(versionText.implicitHeight, action.height) + 12
                        Row {
                            x: 8
                            width: parent.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 12
                            Text {
                                id: versionText
                                width: parent.width - 150 - 120 - 130 - 36
                                anchors.verticalCenter: parent.verticalCenter
                                text: "v" + row.modelData.version
                                textFormat: Text.PlainText
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: Appearance.kivo.textPrimary
                                elide: Text.ElideRight
                            }
                            Row {
                                width: 150
                                spacing: 6
                                anchors.verticalCenter: parent.verticalCenter
                                component Badge: Rectangle {
                                    property alias text: badgeText.text
                                    property color tint: Appearance.kivo.textSecondary
                                    width: badgeText.implicitWidth + 12
                                    height: badgeText.implicitHeight + 4
                                    radius: height / 2
                                    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
                                    Text {
                                        id: badgeText
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        font.family: "DejaVu Sans Mono"
                                        font.pixelSize: 9
                                        font.bold: true
                                        color: parent.tint
                                    }
                                }
                                Badge { text: row.modelData.channel.toUpperCase() }
                                Badge { visible: row.modelData.isCurrent; text: "CURRENT"; tint: Appearance.kivo.accent }
                            }
                            Text {
                                width: 120
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.modelData.released
                                textFormat: Text.PlainText
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: 11
                                color: Appearance.kivo.textSecondary
                            }
                            Item {
                                id: action
                                width: 130
                                height: row.installing ? progressColumn.implicitHeight : 20
                                anchors.verticalCenter: parent.verticalCenter
                                Column {
                                    id: progressColumn
                                    visible: row.installing
                                    anchors.right: parent.right
                                    spacing: 4
                                    Rectangle {
                                        anchors.right: parent.right
                                        width: 100; height: 4; radius: 2
                                        color: Appearance.kivo.borderSubtle
                                        Rectangle {
                                            width: parent.width * Math.max(0, Math.min(1, historyState.rollbackProgress))
                                            height: parent.height; radius: 2
                                            color: Appearance.kivo.accent
                                        }
                                    }
                                    Text {
                                        objectName: "progressText"
                                        anchors.right: parent.right
                                        text: historyState.progressText(historyState.rollbackProgress)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 10
                                        color: Appearance.kivo.textSecondary
                                    }
                                }
                                Text {
                                    visible: !row.installing && row.modelData.isCurrent
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "—"
                                    font.family: "DejaVu Sans Mono"
                                    font.pixelSize: 11
                                    color: Appearance.kivo.textSecondary
                                    opacity: 0.6
                                }
                                Text {
                                    id: useButton
                                    objectName: "useButton"
                                    visible: !row.installing && !row.modelData.isCurrent
                                    enabled: historyState.rollbackVersionId === ""
                                    opacity: enabled ? 1 : 0.4
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Use this version"
                                    textFormat: Text.PlainText
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: Appearance.kivo.accent
                                    MouseArea {
                                        anchors.fill: parent
                                        enabled: useButton.enabled
                                        onClicked: historyState.performRollback(row.modelData.id)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Item {
            objectName: "refreshRow"
            visible: parent.shown === "list"
            x: 16
            width: block.width - 32
            height: 20
            Spinner { visible: historyState.isLoadingVersions; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "refreshButton"
                visible: !historyState.isLoadingVersions
                anchors.verticalCenter: parent.verticalCenter
                text: "Refresh"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Appearance.kivo.accent
                MouseArea { anchors.fill: parent; onClicked: historyState.loadVersions(true) }
            }
        }
        StateCard {
            objectName: "rollbackErrorCard"
            visible: block.isVersionHistoryExpanded && historyState.rollbackError !== ""
            icon: "xmark.circle.fill"
            iconColor: Appearance.kivo.error
            text: historyState.rollbackError
            textColor: Appearance.kivo.error
            Text {
                objectName: "dismissButton"
                text: "Dismiss"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Appearance.kivo.textSecondary
                MouseArea { anchors.fill: parent; onClicked: historyState.rollbackError = "" }
            }
        }
    }
}
