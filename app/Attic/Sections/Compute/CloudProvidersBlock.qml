import QtQuick
import Kivo

// The cloud half of the Compute section: the key card of the open provider, with the provider tabs
// (and, for a provider reached in several ways, the access-mode choice) as its tab bar. A new card is
// made whenever the provider or its access mode changes, so no typed key or outcome carries over.
Column {
    id: block

    property QtObject store
    property QtObject keyCardController: null
    readonly property var kivo: Appearance.kivo
    readonly property var card: store ? store.cloudCard : ({})
    readonly property string identity: card.identity !== undefined ? card.identity : ""

    spacing: 12
    onIdentityChanged: {
        cardLoader.active = false
        cardLoader.active = identity !== ""
    }
    Component.onCompleted: cardLoader.active = identity !== ""

    AtticSectionHeader {
        title: "Cloud"
        icon: "cloud"
    }
    AtticCard {
        width: parent.width
        visible: !block.store || block.store.cloudTabs.length === 0
        Text {
            text: "No cloud providers found in compute catalog."
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: block.kivo.textSecondary
        }
    }
    Loader {
        id: cardLoader
        objectName: "cloudCardLoader"
        width: parent.width
        active: false
        sourceComponent: APIKeyCard {
            objectName: "apiKeyCard"
            provider: block.card.provider
            credentialKey: block.card.credentialKey
            apiFormat: block.card.apiFormat
            name: block.card.name
            description: block.card.description
            placeholder: block.card.placeholder
            keyCheck: block.card.check !== undefined ? block.card.check : ""
            // The field's text as typed, saved or not.
            testBaseUrl: block.card.endpointRequired === true ? endpointInput.text : ""
            needsBaseUrl: block.card.endpointRequired === true && !block.card.endpointSaved
            controllerOverride: block.keyCardController
            tabBar: tabBarComponent
            onConfiguredChange: function(configured) { block.store.updateConfiguredCloudState(block.card.provider, configured) }
            onKeyCheckChange: function(check) { block.store.updateCloudKeyCheck(block.card.provider, check) }
        }
    }

    // Where the open provider is reached: its stored base URL, or its access mode's default.
    AtticCard {
        objectName: "cloudEndpointCard"
        width: parent.width
        visible: block.identity !== ""
        Column {
            width: parent.width
            spacing: 8
            Item {
                width: parent.width
                height: Math.max(endpointLabel.implicitHeight, endpointInput.implicitHeight)
                Text {
                    id: endpointLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Base URL"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: block.kivo.textPrimary
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    ComputeMonoInput {
                        id: endpointInput
                        objectName: "cloudEndpointInput"
                        width: Math.min(360, block.width - endpointLabel.implicitWidth - saveEndpoint.width - removeEndpoint.width - 60)
                        placeholder: block.card.endpointPlaceholder || ""
                        text: block.card.endpoint || ""
                        onEdited: function(value) { block.store.setCloudEndpoint(block.card.provider, value) }
                    }
                    ComputeButton {
                        id: saveEndpoint
                        objectName: "saveCloudEndpoint"
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Save"
                        filled: true
                        enabled: !block.store.busy
                        onClicked: block.store.saveCloudEndpoint(block.card.provider)
                    }
                    ComputeButton {
                        id: removeEndpoint
                        objectName: "removeCloudEndpoint"
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Remove"
                        tint: block.kivo.error
                        enabled: !block.store.busy && block.card.endpointSaved === true
                        onClicked: block.store.removeCloudEndpoint(block.card.provider)
                    }
                }
            }
            Text {
                objectName: "cloudEndpointHint"
                width: parent.width
                text: block.card.endpointSaved === true ? "Requests and key tests go to this address."
                      : block.card.endpointRequired === true ? "This provider has no default address: set the base URL of your server or gateway (https, or http to this machine)."
                      : "Empty: the provider's default address (shown in the field) is used."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: block.kivo.textSecondary
            }
            Text {
                objectName: "cloudRequestUrl"
                width: parent.width
                visible: (block.card.requestUrl || "") !== ""
                text: "Requests are sent to " + (block.card.requestUrl || "")
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font.pixelSize: 12
                color: block.kivo.textSecondary
            }
        }
    }

    Component {
        id: tabBarComponent
        Column {
            width: parent ? parent.width : 0
            Rectangle {
                width: parent.width
                height: tabRow.implicitHeight
                color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.5)
                Row {
                    id: tabRow
                    Repeater {
                        model: block.store ? block.store.cloudTabs : []
                        delegate: CredentialTab {
                            required property var modelData
                            objectName: "cloudTab_" + modelData.id
                            name: modelData.name
                            isSelected: modelData.selected
                            // The key's last check, not whether one is stored.
                            check: modelData.check || "untested"
                            onClicked: block.store.selectCloudProvider(modelData.id)
                        }
                    }
                }
            }
            AtticDivider { visible: modePanel.visible }
            Rectangle {
                id: modePanel
                objectName: "accessModePanel"
                visible: block.card.modes !== undefined && block.card.modes.length >= 2
                width: parent.width
                height: visible ? modeColumn.implicitHeight + 24 : 0
                color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.5)
                Column {
                    id: modeColumn
                    x: 16
                    y: 12
                    width: parent.width - 32
                    spacing: 8
                    Item {
                        width: parent.width
                        height: picker.implicitHeight
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Access Mode"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: block.kivo.textPrimary
                        }
                        ComputeSegmentedPicker {
                            id: picker
                            objectName: "accessModePicker"
                            anchors.right: parent.right
                            // Wider than its usual 400 when a mode's name needs it and the row has room.
                            width: Math.min(Math.max(400, fittingWidth), parent.width - 120)
                            enabled: !block.store.busy
                            options: (block.card.modes || []).map(function(m) { return { value: m.id, label: m.name } })
                            current: block.card.selectedModeId || ""
                            onActivated: function(value) { block.store.setActiveAccessMode(block.card.provider, value) }
                        }
                    }
                    Text {
                        width: parent.width
                        visible: text !== ""
                        text: block.card.modeDescription || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: block.kivo.textSecondary
                    }
                }
            }
        }
    }
}
