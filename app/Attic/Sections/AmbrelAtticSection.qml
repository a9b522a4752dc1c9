import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The local engine section: the release picker with its install row, the automatic start, the
// engine's state with start, stop and restart, and the engine's log. All state and actions are
// `engine`'s (the application's AmbrelSectionState unless one is given).
Column {
    id: section
    objectName: "ambrelSection"

    property QtObject engine: null
    readonly property var kivo: Appearance.kivo
    readonly property color accentLabel: Appearance.isDark ? kivo.accent : Qt.darker(kivo.accent, 1.7)
    // Whether the user asked for the release list here: its failure is then told even when the
    // launch's failure, which came from the same server, already shows.
    property bool refreshedHere: false
    // One reason shows for a missing engine and list: the launch's failure, until a refresh asked
    // for here fails and tells its own.
    readonly property bool launchFailed: !!engine && engine.installedVersion === "" && EngineLaunchStatus.failure !== ""
    readonly property bool listFailureShown: !!engine && engine.showLoadError && (!launchFailed || refreshedHere)

    spacing: 24

    Component { id: applicationState; AmbrelSectionState {} }
    Component.onCompleted: {
        if (!engine) engine = applicationState.createObject(section)
        engine.appear()
    }
    Component.onDestruction: if (engine) engine.disappear()

    AtticSectionHeader {
        title: "Ambrel"
        icon: "leaf"
    }

    AtticCard {
        objectName: "versionCard"
        width: parent.width
        Column {
            width: parent.width
            spacing: 12

            Item {
                width: parent.width
                height: Math.max(headingTexts.implicitHeight, picker.height)
                Column {
                    id: headingTexts
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        text: "Engine Version"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: section.kivo.textPrimary
                    }
                    Text {
                        objectName: "refreshButton"
                        text: "Refresh"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: section.accentLabel
                        enabled: !!section.engine && !section.engine.isRefreshing
                        opacity: enabled ? 1 : 0.5
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                section.refreshedHere = true
                                section.engine.refreshVersions()
                            }
                        }
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Rectangle {
                        objectName: "latestBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !!section.engine && section.engine.showLatestBadge
                        width: latestLabel.implicitWidth + 12
                        height: latestLabel.implicitHeight + 4
                        radius: height / 2
                        color: Qt.rgba(section.kivo.success.r, section.kivo.success.g, section.kivo.success.b, 0.15)
                        Text {
                            id: latestLabel
                            anchors.centerIn: parent
                            text: "LATEST"
                            textFormat: Text.PlainText
                            font.family: "DejaVu Sans Mono"
                            font.pixelSize: 10
                            font.bold: true
                            color: section.kivo.success
                        }
                    }
                    ComboBox {
                        id: picker
                        objectName: "versionPicker"
                        readonly property var versions: section.engine ? section.engine.versions : []
                        width: 140
                        height: 28
                        font.pixelSize: 12
                        model: versions.length > 0 ? versions
                               : [section.engine && section.engine.showLoadError && !section.engine.isRefreshing ? "Unavailable" : "Loading..."]
                        enabled: versions.length > 0
                        // The state's selection decides; a choice goes to the state and the binding is
                        // put back (the control assigns its own index on a choice).
                        currentIndex: shownIndex()
                        function shownIndex() { return versions.length > 0 ? versions.indexOf(section.engine.selectedVersionId) : 0 }
                        onActivated: function(index) {
                            section.engine.selectedVersionId = versions[index]
                            currentIndex = Qt.binding(shownIndex)
                        }
                    }
                }
            }

            // Why no engine is installed: the launch's attempt failed (nothing opened over the
            // cockpit for it). Refresh or Install tries again and tells its own outcome.
            Text {
                id: launchFailure
                objectName: "launchFailure"
                width: parent.width
                visible: section.launchFailed && !section.listFailureShown
                text: "Not installed. " + EngineLaunchStatus.failure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: section.kivo.error
            }

            Text {
                objectName: "loadError"
                width: parent.width
                visible: section.listFailureShown
                text: section.engine ? section.engine.loadError : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: section.kivo.error
            }

            Item {
                objectName: "installRow"
                width: parent.width
                visible: !!section.engine && section.engine.showInstallRow
                height: visible ? Math.max(installButton.implicitHeight, progressRow.implicitHeight) : 0
                AtticButton {
                    id: installButton
                    objectName: "installButton"
                    anchors.right: parent.right
                    visible: !!section.engine && !section.engine.isInstalling
                    text: section.engine ? section.engine.installLabel : ""
                    emphasised: true
                    enabled: !!section.engine && section.engine.canInstall
                    onClicked: section.engine.installSelected()
                }
                Row {
                    id: progressRow
                    objectName: "installProgress"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!section.engine && section.engine.isInstalling
                    spacing: 10
                    Text {
                        objectName: "installStatus"
                        anchors.verticalCenter: parent.verticalCenter
                        text: section.engine ? section.engine.installStatus : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: section.kivo.textSecondary
                    }
                    Rectangle {
                        objectName: "progressBar"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 160
                        height: 6
                        radius: 3
                        color: section.kivo.borderSubtle
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, section.engine ? section.engine.installProgress : 0))
                            height: parent.height
                            radius: 3
                            color: section.kivo.accent
                        }
                    }
                }
            }

            Row {
                objectName: "installErrorRow"
                width: parent.width
                visible: !!section.engine && section.engine.installError !== ""
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "xmark.circle.fill"
                    size: 14
                    color: section.kivo.error
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20 - dismiss.width - 12 - (confirm.visible ? confirm.width + 6 : 0)
                    text: section.engine ? section.engine.installError : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: section.kivo.error
                }
                Text {
                    id: confirm
                    objectName: "confirmInstallButton"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!section.engine && section.engine.installNeedsConsent
                    text: "Install Anyway"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: section.kivo.textPrimary
                    MouseArea {
                        anchors.fill: parent
                        onClicked: section.engine.confirmInstall()
                    }
                }
                Text {
                    id: dismiss
                    objectName: "dismissButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Dismiss"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: section.kivo.textPrimary
                    MouseArea {
                        anchors.fill: parent
                        onClicked: section.engine.dismissInstallError()
                    }
                }
            }
        }
    }

    AtticCard {
        width: parent.width
        AtticToggleRow {
            objectName: "autoStart"
            width: parent.width
            title: "Auto-Start Engine"
            description: "Automatically start Ambrel when Kivo launches"
            isOn: SettingsStorage.autoStartAmbrel
            onToggled: function(value) { SettingsStorage.autoStartAmbrel = value }
        }
    }

    Column {
        width: parent.width
        spacing: 12
        AtticCard {
            objectName: "statusCard"
            width: parent.width
            Item {
                width: parent.width
                height: statusTexts.implicitHeight
                Column {
                    id: statusTexts
                    spacing: 4
                    Text {
                        text: "Engine Status"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: section.kivo.textPrimary
                    }
                    Text {
                        objectName: "installedVersion"
                        readonly property string version: section.engine ? section.engine.installedVersion : ""
                        text: version !== "" ? version : "Not installed"
                        textFormat: Text.PlainText
                        font.family: version !== "" ? "DejaVu Sans Mono" : "DejaVu Sans"
                        font.pixelSize: 12
                        color: section.kivo.textSecondary
                    }
                }
                AtticStatusBadge {
                    objectName: "runningBadge"
                    readonly property bool running: !!section.engine && section.engine.isRunning
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: running ? "Running" : "Not Running"
                    color: running ? section.kivo.success : section.kivo.textSecondary
                }
            }
        }
        Row {
            objectName: "engineButtons"
            anchors.right: parent.right
            spacing: 8
            Repeater {
                model: section.engine ? section.engine.engineButtons : []
                EngineButton {
                    required property string modelData
                    objectName: "engine" + modelData
                    text: modelData
                    kind: modelData
                    enabled: section.engine.engineButtonsEnabled
                    onClicked: {
                        if (modelData === "Start") section.engine.startAmbrel()
                        else if (modelData === "Stop") section.engine.stopAmbrel()
                        else section.engine.restartAmbrel()
                    }
                }
            }
            SymbolIcon {
                objectName: "engineSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: !!section.engine && section.engine.isConnecting
                name: "arrow.clockwise"
                size: 14
                color: section.kivo.textSecondary
                RotationAnimator on rotation {
                    running: !!section.engine && section.engine.isConnecting && !section.stillSpinner
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
        }
        // Why the last start, stop or restart did not work.
        Text {
            objectName: "engineError"
            width: parent.width
            visible: text !== ""
            text: section.engine ? section.engine.engineError : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
            font.pixelSize: 11
            color: section.kivo.error
        }
    }

    // Only for pictures of the view: the spinner stands still.
    property bool stillSpinner: false

    CollapsibleLogCard {
        objectName: "engineLog"
        width: parent.width
        title: "Engine Log"
        filePath: LogPaths.engine
    }

    // Start in white on the accent, Stop in red on a pale red with a red outline, Restart neutral.
    component EngineButton: Item {
        id: button
        property string text
        property string kind
        signal clicked()
        readonly property color fill: kind === "Start" ? Appearance.kivo.accent
                                    : kind === "Stop" ? Qt.rgba(Appearance.kivo.error.r, Appearance.kivo.error.g, Appearance.kivo.error.b, 0.12)
                                    : Appearance.kivo.surface
        readonly property color outline: kind === "Stop" ? Appearance.kivo.error : kind === "Start" ? Appearance.kivo.accent : Appearance.kivo.borderSubtle
        readonly property color labelColor: kind === "Start" ? "white" : kind === "Stop" ? Appearance.kivo.error : Appearance.kivo.textPrimary
        implicitWidth: label.implicitWidth + 28
        implicitHeight: label.implicitHeight + 16
        opacity: enabled ? (area.pressed ? 0.8 : 1) : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: text
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: button.fill
            border.width: 1
            border.color: button.outline
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: button.labelColor
        }
        MouseArea {
            id: area
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }
}
