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
    property Component credentialSection: defaultCredentials
    property Component extraSection: frame.hasRuntimeConnection ? runtimeSection : null
    readonly property alias frame: frame
    signal pathEdited(string path)
    signal refreshRequested()

    readonly property var kivo: Appearance.kivo

    spacing: 16
    width: parent ? parent.width : implicitWidth
    padding: 16

    HarnessSetupFrame {
        id: frame
        harness: panel.harness
        path: panel.path
        detectedPaths: panel.detectedPaths
        active: panel.visible
        onPathEdited: function(p) { panel.pathEdited(p) }
        onRefreshRequested: panel.refreshRequested()
    }
    Component.onCompleted: frame.appear()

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
            width: frame.isInstalled ? badge.implicitWidth : install.implicitWidth
            height: frame.isInstalled ? badge.implicitHeight : install.implicitHeight
            HarnessStatusBadge { id: badge; visible: frame.isInstalled; status: frame.status }
            HarnessButton {
                id: install
                objectName: "installButton"
                visible: !frame.isInstalled
                text: panel.installTitle
                icon: "arrow.down.circle"
                busy: frame.installRunning
                enabled: !frame.installRunning
                onClicked: frame.install()
            }
        }
    }
    HarnessResultBox {
        width: panel.width - 2 * panel.padding
        visible: !frame.isInstalled && hasResult
        result: frame.installResult
    }
    Column {
        visible: frame.isInstalled
        width: panel.width - 2 * panel.padding
        spacing: 16
        AtticDivider { opacity: 0.5 }
        Column {
            width: parent.width
            spacing: 8
            HarnessCaption { text: "Install" }
            HarnessPathField { frame: frame }
        }
        AtticDivider { opacity: 0.5 }
        Loader {
            width: parent.width
            sourceComponent: panel.credentialSection
            onLoaded: item.frame = frame
        }
        AtticDivider { opacity: 0.5; visible: panel.extraSection !== null }
        Loader {
            width: parent.width
            sourceComponent: panel.extraSection
            onLoaded: item.frame = frame
        }
    }

    Component {
        id: defaultCredentials
        HarnessAuthSection {
            authenticatedText: panel.authenticatedText
            loginHint: panel.loginHint
        }
    }
    Component {
        id: runtimeSection
        HarnessRuntimeSection {}
    }
}
