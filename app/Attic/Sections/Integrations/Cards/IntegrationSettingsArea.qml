import QtQuick
import Kivo

// The settings of an installed integration's card: for an API-key integration, one field per
// environment variable (a stored secret shows as a fixed mask), then Save, Remove and Uninstall.
// Uninstall asks first, naming the server, and acts only on that answer.
Column {
    id: area

    required property QtObject cardState
    property bool confirmingUninstall: false
    readonly property var kivo: Appearance.kivo
    readonly property bool apiKey: cardState.effectiveAuthType === "api_key"

    spacing: 12

    Text {
        objectName: "noVariablesText"
        visible: area.apiKey && area.cardState.envVars.length === 0
        text: "No environment variables configured."
        font.pixelSize: 11
        color: area.kivo.textSecondary
    }

    Item {
        objectName: "keyHeader"
        width: parent.width
        visible: area.apiKey && area.cardState.envVars.length > 0
        height: visible ? Math.max(keyTexts.implicitHeight, setupButton.height) : 0
        Column {
            id: keyTexts
            width: parent.width - (setupButton.visible ? setupButton.width + 8 : 0)
            spacing: 4
            Text {
                width: parent.width
                text: "This integration requires an API key to identify you."
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: area.kivo.textSecondary
            }
            Row {
                spacing: 5
                opacity: 0.65
                SymbolIcon {
                    name: "lock.shield.fill"
                    size: 11
                    color: area.kivo.textSecondary
                }
                Text {
                    text: "Your key is kept in your keychain."
                    font.pixelSize: 11
                    color: area.kivo.textSecondary
                }
            }
        }
        Rectangle {
            id: setupButton
            objectName: "setupLinkButton"
            anchors.right: parent.right
            visible: area.cardState.setupURL !== ""
            width: setupLabel.implicitWidth + 24
            height: setupLabel.implicitHeight + 12
            radius: 6
            color: Qt.rgba(area.kivo.accent.r, area.kivo.accent.g, area.kivo.accent.b, 0.1)
            border.width: 1
            border.color: Qt.rgba(area.kivo.accent.r, area.kivo.accent.g, area.kivo.accent.b, 0.5)
            Text {
                id: setupLabel
                anchors.centerIn: parent
                text: "Get API Key"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: area.kivo.accent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: area.cardState.openSetupLink()
            }
        }
    }

    Repeater {
        model: area.apiKey ? area.cardState.envVars : []
        delegate: Rectangle {
            id: field
            required property var modelData
            readonly property bool masked: modelData.isSecret && area.cardState.hasStoredApiKeySettings
            objectName: "envField_" + modelData.name
            width: area.width
            height: Math.max(36, input.implicitHeight + 20)
            radius: 6
            color: Qt.rgba(area.kivo.backgroundDark.r, area.kivo.backgroundDark.g, area.kivo.backgroundDark.b, masked ? 0.6 : 1)
            border.width: 1
            border.color: Qt.rgba(area.kivo.borderSubtle.r, area.kivo.borderSubtle.g, area.kivo.borderSubtle.b, masked ? 0.6 : 1)
            TextInput {
                id: input
                anchors.fill: parent
                anchors.margins: 10
                verticalAlignment: TextInput.AlignVCenter
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 13
                color: area.kivo.textPrimary
                clip: true
                selectByMouse: true
                readOnly: field.masked
                activeFocusOnTab: !field.masked
                echoMode: field.modelData.isSecret ? TextInput.Password : TextInput.Normal
                text: field.masked ? "upfbbo-wgxhrpgxplj-bjbbl"
                                   : (area.cardState.envVarValues[field.modelData.name] || "")
                onTextEdited: area.cardState.setEnvVarValue(field.modelData.name, text)
            }
            Text {
                anchors.fill: input
                verticalAlignment: Text.AlignVCenter
                visible: input.text === "" && !field.masked
                text: "Paste your " + field.modelData.name + " here"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: input.font
                color: Qt.rgba(area.kivo.textSecondary.r, area.kivo.textSecondary.g, area.kivo.textSecondary.b, 0.6)
            }
        }
    }

    Item {
        width: parent.width
        height: buttonRow.implicitHeight
        Row {
            id: buttonRow
            spacing: 6
            IntegrationCardButton {
                objectName: "saveButton"
                visible: area.apiKey
                title: "Save"
                active: area.cardState.canSaveApiKeySettings
                onClicked: area.cardState.saveApiKeySettings()
            }
            IntegrationCardButton {
                objectName: "removeButton"
                visible: area.apiKey
                title: "Remove"
                destructive: true
                active: area.cardState.hasStoredApiKeySettings
                onClicked: area.cardState.removeApiKeySettings()
            }
        }
        IntegrationCardButton {
            objectName: "uninstallButton"
            anchors.right: parent.right
            visible: !area.confirmingUninstall
            title: "Uninstall"
            onClicked: area.confirmingUninstall = true
        }
    }

    Rectangle {
        objectName: "uninstallConfirmation"
        width: parent.width
        visible: area.confirmingUninstall
        height: visible ? uninstallColumn.implicitHeight + 20 : 0
        radius: 6
        color: Qt.rgba(area.kivo.backgroundDark.r, area.kivo.backgroundDark.g, area.kivo.backgroundDark.b, 0.6)
        border.width: 1
        border.color: area.kivo.borderSubtle
        Column {
            id: uninstallColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8
            Text {
                objectName: "uninstallQuestion"
                width: parent.width
                text: "Uninstall " + area.cardState.name + "?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.Medium
                color: area.kivo.textPrimary
            }
            Text {
                width: parent.width
                text: "Its settings and stored keys are removed with it."
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: area.kivo.textSecondary
            }
            Row {
                spacing: 6
                IntegrationCardButton {
                    objectName: "confirmUninstallButton"
                    title: "Uninstall"
                    destructive: true
                    onClicked: {
                        area.confirmingUninstall = false
                        area.cardState.uninstall()
                    }
                }
                IntegrationCardButton {
                    objectName: "cancelUninstallButton"
                    title: "Cancel"
                    onClicked: area.confirmingUninstall = false
                }
            }
        }
    }
}
