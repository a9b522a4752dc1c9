import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The relay tunnel section: the tunnel's state with the relay address, the Enabled toggle, and the
// username, token and port it starts with. Typing saves nothing; the next flip of the toggle does.
// All state and actions are `tunnel`'s (the application's QuorvelSectionState unless one is given).
Column {
    id: section
    objectName: "quorvelSection"

    property QtObject tunnel: null
    readonly property var kivo: Appearance.kivo
    readonly property int inputWidth: 400

    spacing: 24

    Component { id: applicationState; QuorvelSectionState {} }
    Component.onCompleted: {
        if (!tunnel) tunnel = applicationState.createObject(section)
        tunnel.appear()
    }
    Component.onDestruction: if (tunnel) tunnel.disappear()

    function badgeColor(name) {
        if (name === "success") return kivo.success
        if (name === "orange") return "#ff9f0a"
        if (name === "error") return kivo.error
        return kivo.textSecondary
    }

    AtticSectionHeader {
        title: "quorvel"
        icon: "network"
    }

    AtticCard {
        width: parent.width
        Column {
            width: parent.width

            FormRow {
                label: "Status"
                Text {
                    objectName: "relayAddress"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: section.tunnel ? section.tunnel.relayAddress : ""
                    textFormat: Text.PlainText
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 12
                    color: section.kivo.textSecondary
                }
                AtticStatusBadge {
                    objectName: "statusBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    text: section.tunnel ? section.tunnel.statusText : "Stopped"
                    color: section.badgeColor(section.tunnel ? section.tunnel.statusColor : "")
                }
            }
            AtticDivider {}
            Item {
                width: parent.width
                height: Math.max(enabledTexts.implicitHeight, toggle.height) + 24
                Column {
                    id: enabledTexts
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "Enabled"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: section.kivo.textPrimary
                    }
                    Text {
                        text: "Connect this device to your quorvel address."
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: section.kivo.textSecondary
                    }
                }
                Switch {
                    id: toggle
                    objectName: "enabledToggle"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    focusPolicy: Qt.TabFocus
                    padding: 0
                    enabled: !!section.tunnel && !section.tunnel.isFlipping
                    checked: section.tunnel ? section.tunnel.enabled : false
                    // The state decides the position: a click asks, the binding shows the answer.
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => section.tunnel ? section.tunnel.enabled : false)
                        section.tunnel.toggle(wanted)
                    }
                    indicator: Rectangle {
                        implicitWidth: 34
                        implicitHeight: 20
                        radius: 10
                        color: toggle.checked ? section.kivo.accent : section.kivo.borderSubtle
                        opacity: toggle.enabled ? 1 : 0.5
                        Rectangle {
                            x: toggle.checked ? parent.width - width - 2 : 2
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            radius: 8
                            color: "white"
                        }
                    }
                }
            }
            AtticDivider {}
            FormRow {
                label: "Username"
                FormInput {
                    objectName: "usernameField"
                    placeholderText: "alice"
                    text: section.tunnel ? section.tunnel.username : ""
                    onTextEdited: section.tunnel.username = text
                }
            }
            AtticDivider {}
            FormRow {
                label: "Token"
                FormInput {
                    objectName: "tokenField"
                    placeholderText: "Paste token from provisioning"
                    echoMode: TextInput.Password
                    text: section.tunnel ? section.tunnel.tunnelToken : ""
                    onTextEdited: section.tunnel.tunnelToken = text
                }
            }
            AtticDivider {}
            FormRow {
                label: "Port"
                FormInput {
                    objectName: "portField"
                    placeholderText: "8000"
                    text: section.tunnel ? section.tunnel.localPort : ""
                    onTextEdited: section.tunnel.localPort = text
                }
            }
            Column {
                width: parent.width
                visible: !!section.tunnel && section.tunnel.errorMessage !== ""
                AtticDivider {}
                ErrorText {
                    objectName: "errorRow"
                    text: section.tunnel ? section.tunnel.errorMessage : ""
                }
            }
            Column {
                width: parent.width
                visible: !!section.tunnel && section.tunnel.statusError !== ""
                AtticDivider {}
                ErrorText {
                    objectName: "statusErrorRow"
                    opacity: 0.9
                    text: section.tunnel ? section.tunnel.statusError : ""
                }
            }
        }
    }

    // One row of the card: its label, a gap, then its content at the trailing edge.
    component FormRow: Item {
        id: formRow
        property string label
        default property alias content: trailing.data
        width: parent.width
        height: Math.max(rowLabel.implicitHeight, trailing.implicitHeight) + 24
        Text {
            id: rowLabel
            anchors.verticalCenter: parent.verticalCenter
            text: formRow.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: Appearance.kivo.textPrimary
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
        }
    }
    component FormInput: TextField {
        width: 400
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 13
        color: Appearance.kivo.textPrimary
        placeholderTextColor: Qt.rgba(Appearance.kivo.textSecondary.r, Appearance.kivo.textSecondary.g,
                                      Appearance.kivo.textSecondary.b, 0.6)
        background: Rectangle {
            radius: 6
            color: Qt.rgba(Appearance.kivo.backgroundDark.r, Appearance.kivo.backgroundDark.g,
                           Appearance.kivo.backgroundDark.b, 0.85)
        }
    }
    component ErrorText: Text {
        width: parent.width
        topPadding: 12
        bottomPadding: 12
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Appearance.kivo.error
    }
}
