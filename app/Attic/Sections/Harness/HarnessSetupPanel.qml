import QtQuick
import Kivo

// The shared frame of the harness setup panels (Claude Code, Codex, OpenClaw, OpenCode, ZeroClaw).
// A panel is this view with its own configuration of `frame` (install package and pinned version,
// status and login arguments, texts, runtime connection) and, when it needs them, its own
// `credentialSection` and `extraSection` components (each gets `frame` set).
//
// The router gives `harness` (a definition map), `path` and `detectedPaths`; the panel answers with
// pathEdited(path) and refreshRequested(). Header: the description and, when the program is
// present (valid path or anything detected), the status badge, else the install button with the
// install result under it. Present: Install (path block), the credential section (the sign-in
// block by default), and the extra section (the runtime connection block when the frame has one).
Column {
    id: panel

    property var harness: ({})
    property string path
    property var detectedPaths: []
    property string installTitle: "Install " + (harness.name || "")
    property string authenticatedText: "Authenticated"
    property string loginHint
    property bool appendsAuthInfo: true
    property Component credentialSection: defaultCredentials
    property Component extraSection: panel.frame.hasRuntimeConnection ? runtimeSection : null
    // The panel's logic: a panel whose status output reads in its own way sets its own frame type.
    property HarnessSetupFrame frame: HarnessSetupFrame {}
    signal pathEdited(string path)
    signal refreshRequested()

    readonly property var kivo: Appearance.kivo

    spacing: 16
    width: parent ? parent.width : implicitWidth
    padding: 16

    Binding { target: panel.frame; property: "harness"; value: panel.harness }
    Binding { target: panel.frame; property: "path"; value: panel.path }
    Binding { target: panel.frame; property: "detectedPaths"; value: panel.detectedPaths }
    Binding { target: panel.frame; property: "active"; value: panel.visible }
    Connections {
        target: panel.frame
        function onPathEdited(p) { panel.pathEdited(p) }
        function onRefreshRequested() { panel.refreshRequested() }
    }
    Component.onCompleted: {
        // The router's values reach the frame before it appears.
        panel.frame.harness = panel.harness
        panel.frame.path = panel.path
        panel.frame.detectedPaths = panel.detectedPaths
        panel.frame.appear()
    }

    Item {
        width: panel.width - 2 * panel.padding
        height: Math.max(description.implicitHeight, trailing.height)
        Text {
            id: description
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - trailing.width - 12
            text: panel.harness.description ? panel.harness.description : "No description provided."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 11
            color: panel.kivo.textSecondary
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: panel.frame.isInstalled ? badge.implicitWidth : install.implicitWidth
            height: panel.frame.isInstalled ? badge.implicitHeight : install.implicitHeight
            HarnessStatusBadge { id: badge; visible: panel.frame.isInstalled; status: panel.frame.headerStatus }
            HarnessButton {
                id: install
                objectName: "installButton"
                visible: !panel.frame.isInstalled
                text: panel.installTitle
                icon: "arrow.down.circle"
                busy: panel.frame.installRunning
                enabled: !panel.frame.installRunning
                onClicked: panel.frame.install()
            }
        }
    }
    HarnessResultBox {
        width: panel.width - 2 * panel.padding
        visible: !panel.frame.isInstalled && hasResult
        result: panel.frame.installResult
    }
    Column {
        visible: panel.frame.isInstalled
        width: panel.width - 2 * panel.padding
        spacing: 16
        AtticDivider { opacity: 0.5 }
        Column {
            width: parent.width
            spacing: 8
            HarnessCaption { text: "Install" }
            HarnessPathField { frame: panel.frame }
        }
        AtticDivider { opacity: 0.5 }
        Loader {
            width: parent.width
            sourceComponent: panel.credentialSection
            onLoaded: item.frame = panel.frame
        }
        AtticDivider { opacity: 0.5; visible: panel.extraSection !== null }
        Loader {
            width: parent.width
            sourceComponent: panel.extraSection
            onLoaded: item.frame = panel.frame
        }
    }

    Component {
        id: defaultCredentials
        HarnessAuthSection {
            authenticatedText: panel.authenticatedText
            loginHint: panel.loginHint
            appendsInfo: panel.appendsAuthInfo
        }
    }
    Component {
        id: runtimeSection
        HarnessRuntimeSection {}
    }
}
