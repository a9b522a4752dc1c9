import QtQuick
import QtQuick.Dialogs
import Kivo

// The General section: the start-up and window preferences, the voice and update blocks, export and
// import of workspace snapshots and the application's own log. The toggles write straight through
// to the stored settings; the snapshot buttons drive `snapshots` (the core's calls off the GUI
// thread; the buttons wait while one runs).
Column {
    id: section
    objectName: "generalSection"

    property var updater: null
    // busy, exportSnapshot(), importSnapshot(), answerPanel(url), answerAlert(index) and the signals
    // savePanelRequested(name), openPanelRequested(), alertRequested(style, message, text, buttons).
    property QtObject snapshots: coreSnapshots

    readonly property var kivo: Appearance.kivo
    readonly property bool busy: snapshots ? snapshots.busy : false
    readonly property alias alert: alert

    spacing: 24

    CoreSnapshotController { id: coreSnapshots }

    // What the window's close button does with the settings in force, in the delegate's order:
    // full screen is left first; then, with a tray, the window goes to the taskbar or to the tray as
    // "Keep in Taskbar" says; without one Kivo quits.
    function closeWords(fullScreen, trayAvailable, showInDock) {
        const then = !trayAvailable ? "quits Kivo"
                   : showInDock ? "minimizes Kivo to the taskbar"
                   : "hides Kivo in the system tray, where it keeps running"
        return fullScreen ? "Closing the window now leaves full screen; closing it again " + then + "."
                          : "Closing the window " + then + "."
    }

    AtticSectionHeader {
        title: "General"
        icon: "gearshape"
    }

    Column {
        width: parent.width
        spacing: 12
        AtticBlockHeading { text: "Preferences" }
        AtticCard {
            width: parent.width
            Column {
                width: parent.width
                spacing: 12
                AtticToggleRow {
                    objectName: "launchAtLogin"
                    width: parent.width
                    title: "Launch at Login"
                    description: "Start Kivo automatically when you log in. Kivo starts the MCP server and stays in the system tray, where the desktop has one."
                    isOn: SettingsStorage.launchAtLogin
                    onToggled: function(value) { SettingsStorage.launchAtLogin = value }
                }
                AtticDivider {}
                AtticToggleRow {
                    objectName: "showInDock"
                    width: parent.width
                    title: "Keep in Taskbar"
                    // What the switch changes: only where a tray can take the window.
                    description: DesktopSession.trayAvailable
                                 ? "On: closing the window minimizes Kivo to the taskbar. Off: closing hides it from the taskbar and Kivo keeps running in the system tray."
                                 : "Changes nothing on this desktop: it has no system tray to keep Kivo in."
                    isOn: SettingsStorage.showInDock
                    onToggled: function(value) { SettingsStorage.showInDock = value }
                }
                AtticDivider {}
                AtticToggleRow {
                    objectName: "launchInFullScreen"
                    width: parent.width
                    title: "Launch in Full Screen"
                    description: "Open Kivo in full screen mode when launching the app."
                    isOn: SettingsStorage.launchInFullScreen
                    onToggled: function(value) { SettingsStorage.launchInFullScreen = value }
                }
                AtticDivider {}
                // What closing the window does now, with the switches above and the window as it is.
                Text {
                    objectName: "closeDescription"
                    width: parent.width
                    text: section.closeWords(section.Window.window !== null && section.Window.window.visibility === Window.FullScreen,
                                             DesktopSession.trayAvailable, SettingsStorage.showInDock)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: section.kivo.textSecondary
                }
                AtticDivider {}
                // The tray menu's Quit, here in the window, for a desktop that has no tray.
                Row {
                    width: parent.width
                    spacing: 12
                    Text {
                        objectName: "quitDescription"
                        width: parent.width - quitButton.width - parent.spacing
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Quit Kivo: your work is saved, the servers Kivo started are stopped and a downloaded update is installed. Ctrl+Q does the same from any window."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: section.kivo.textSecondary
                    }
                    AtticButton {
                        id: quitButton
                        objectName: "quitButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Quit Kivo"
                        onClicked: DesktopSession.quit()
                    }
                }
            }
        }
    }

    AtticDivider {}
    Column {
        width: parent.width
        spacing: 12
        AtticBlockHeading { text: "Voice" }
        AtticBlock {
            width: parent.width
            block: "VoiceAtticContent"
            fallback: notYet
        }
    }

    AtticDivider {}
    Column {
        width: parent.width
        spacing: 12
        AtticBlockHeading { text: "Updates" }
        AtticBlock {
            width: parent.width
            block: "UpdatesAtticContent"
            fallback: notYet
            // The block declares `updater`.
            onLoaded: if (item.updater !== undefined) item.updater = Qt.binding(() => section.updater)
        }
    }

    AtticDivider {}
    Column {
        width: parent.width
        spacing: 12
        AtticBlockHeading { text: "Snapshots" }
        AtticCard {
            width: parent.width
            Column {
                width: parent.width
                spacing: 12
                Text {
                    width: parent.width
                    text: "Export a backup snapshot or import a .kivo snapshot to restore your data."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: section.kivo.textSecondary
                }
                Row {
                    spacing: 8
                    AtticButton {
                        objectName: "exportButton"
                        text: "Export"
                        emphasised: true
                        enabled: !section.busy
                        onClicked: section.snapshots.exportSnapshot()
                    }
                    AtticButton {
                        objectName: "importButton"
                        text: "Import"
                        enabled: !section.busy
                        onClicked: section.snapshots.importSnapshot()
                    }
                    SymbolIcon {
                        objectName: "snapshotSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: section.busy
                        name: "arrow.clockwise"
                        size: 14
                        color: section.kivo.textSecondary
                        RotationAnimator on rotation {
                            running: section.busy
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                        }
                    }
                }
            }
        }
    }

    // The application's log, collapsed at first.
    AtticBlock {
        width: parent.width
        block: "CollapsibleLogCard"
        // The core writes this build's log lines to glue.log.
        initialProperties: ({ title: "Kivo Log", filePath: LogPaths.glue })
    }

    Component {
        id: notYet
        Text {
            text: "Not available in this build yet."
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: section.kivo.textSecondary
        }
    }

    // The file panels are made when asked for (most openings of the section never need one).
    Component {
        id: savePanel
        KivoFileDialog {
            place: "snapshotExport"
            title: "Export Snapshot"
            acceptLabel: "Export"
            fileMode: FileDialog.SaveFile
            nameFilters: ["Kivo snapshots (*.kivo)"]
            defaultSuffix: "kivo"
        }
    }
    Component {
        id: openPanel
        KivoFileDialog {
            place: "snapshotImport"
            title: "Select a snapshot to import"
            fileMode: FileDialog.OpenFile
            nameFilters: ["Kivo snapshots (*.kivo)"]
        }
    }
    function showPanel(component, proposedName) {
        const panel = component.createObject(section)
        if (proposedName !== undefined && panel.currentFolder.toString() !== "")
            panel.selectedFile = panel.currentFolder.toString() + "/" + encodeURIComponent(proposedName)
        panel.accepted.connect(() => { section.snapshots.answerPanel(panel.selectedFile); panel.destroy() })
        panel.rejected.connect(() => { section.snapshots.answerPanel(""); panel.destroy() })
        panel.open()
    }
    AtticAlert {
        id: alert
        onAnswered: function(button) { section.snapshots.answerAlert(button) }
    }
    Connections {
        target: section.snapshots
        function onSavePanelRequested(proposedName) { section.showPanel(savePanel, proposedName) }
        function onOpenPanelRequested() { section.showPanel(openPanel) }
        function onAlertRequested(style, message, informativeText, buttons) {
            alert.ask(style, message, informativeText, buttons)
        }
    }
}
