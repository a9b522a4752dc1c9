import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The setup panel of a harness without a panel of its own: the status badge (always shown) and
// the "Enabled" switch, the description, the program's path with the detected paths (chips from one
// path on), the application's integration in the harness, and, while no path is set, a link to the
// harness's home page (http and https only, through the application's link opener).
Column {
    id: panel

    property var harness: ({})
    property string path
    property bool isEnabled: true
    property var detectedPaths: []
    readonly property alias frame: frame
    signal pathEdited(string path)
    signal enabledToggled(bool value)

    readonly property var kivo: Appearance.kivo
    readonly property string homepage: harness.homepageUrl || ""
    readonly property bool showsInstallLink: frame.status === "missing" && /^https?:\/\/[^\s\/]+/i.test(homepage)

    spacing: 16
    padding: 16
    width: parent ? parent.width : implicitWidth

    HarnessSetupFrame {
        id: frame
        harness: panel.harness
        path: panel.path
        detectedPaths: panel.detectedPaths
        minimumChips: 1
        onPathEdited: function(p) { panel.pathEdited(p) }
    }
    Component.onCompleted: frame.appear()

    Item {
        width: panel.width - 2 * panel.padding
        height: Math.max(badge.implicitHeight, enabledRow.implicitHeight)
        HarnessStatusBadge {
            id: badge
            objectName: "statusBadge"
            anchors.verticalCenter: parent.verticalCenter
            status: frame.status
        }
        Row {
            id: enabledRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Enabled"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: panel.kivo.textPrimary
            }
            Switch {
                id: toggle
                objectName: "enabledSwitch"
                anchors.verticalCenter: parent.verticalCenter
                width: 34
                height: 20
                padding: 0
                focusPolicy: Qt.TabFocus
                checked: panel.isEnabled
                onToggled: {
                    const value = checked
                    checked = Qt.binding(() => panel.isEnabled)
                    panel.enabledToggled(value)
                }
                indicator: Rectangle {
                    width: toggle.width
                    height: toggle.height
                    radius: height / 2
                    color: toggle.checked ? panel.kivo.accent
                                          : Qt.rgba(panel.kivo.textSecondary.r, panel.kivo.textSecondary.g, panel.kivo.textSecondary.b, 0.3)
                    Rectangle {
                        width: 16
                        height: 16
                        radius: 8
                        y: 2
                        x: toggle.checked ? toggle.width - width - 2 : 2
                        color: "white"
                    }
                }
            }
        }
    }
    Text {
        objectName: "description"
        width: panel.width - 2 * panel.padding
        text: panel.harness.description ? panel.harness.description : "No description provided."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: panel.kivo.textSecondary
    }
    AtticDivider { width: panel.width - 2 * panel.padding; opacity: 0.5 }
    Column {
        width: panel.width - 2 * panel.padding
        spacing: 6
        HarnessCaption { text: "Binary Path" }
        HarnessPathField { frame: frame; showsStatusIcon: false }
    }
    AtticDivider { width: panel.width - 2 * panel.padding; opacity: 0.5 }
    Rectangle {
        width: panel.width - 2 * panel.padding
        height: integration.implicitHeight + 24
        radius: 6
        color: Qt.rgba(panel.kivo.surface.r, panel.kivo.surface.g, panel.kivo.surface.b, 0.5)
        Column {
            id: integration
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            HarnessCaption { text: "Kivo Integration" }
            Item {
                width: parent.width
                height: integrationButton.height
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: frame.isIntegrationConfigured ? "checkmark.circle.fill" : "circle"
                        size: 12
                        color: frame.isIntegrationConfigured ? panel.kivo.success : panel.kivo.textSecondary
                    }
                    Text {
                        objectName: "integrationState"
                        anchors.verticalCenter: parent.verticalCenter
                        text: frame.isIntegrationConfigured ? "Configured" : "Not configured"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: frame.isIntegrationConfigured ? panel.kivo.textPrimary : panel.kivo.textSecondary
                    }
                }
                HarnessButton {
                    id: integrationButton
                    objectName: "integrationButton"
                    anchors.right: parent.right
                    text: frame.isIntegrationConfigured ? "Unconfigure" : "Configure"
                    icon: frame.isIntegrationConfigured ? "xmark" : "link"
                    busy: frame.isConfiguringIntegration
                    enabled: !frame.isConfiguringIntegration
                    onClicked: frame.toggleIntegration()
                }
            }
            Text {
                width: parent.width
                text: "Enables session tracking for double-click to resume and live tool display."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                color: Qt.rgba(panel.kivo.textSecondary.r, panel.kivo.textSecondary.g, panel.kivo.textSecondary.b, 0.8)
            }
        }
    }
    Item {
        width: installLink.width
        height: installLink.height
        visible: panel.showsInstallLink
        Rectangle {
            id: installLink
            objectName: "installLink"
            width: linkRow.implicitWidth + 24
            height: linkRow.implicitHeight + 16
            radius: 6
            color: panel.kivo.surface
            border.width: 1
            border.color: panel.kivo.border
            Row {
                id: linkRow
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.down.circle"
                    size: 12
                    color: panel.kivo.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Install " + (panel.harness.name || "")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: panel.kivo.textPrimary
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: LinkOpener.open(panel.homepage, ["http", "https"], LinkOpener.Refuse)
            }
        }
    }
}
