import QtQuick
import Kivo

// The card through which the user gives one cloud provider's API key: the tab bar on top, the
// provider's name and the key field, and under the card Save, Test, Change, Remove and the test's
// outcome. A stored key never comes back: the field then shows a fixed mask. The card asks the
// keychain when it is made; a new card is made for each provider and access mode.
Column {
    id: card

    property string provider
    property string credentialKey
    property string apiFormat
    property string name
    property string description
    property string placeholder
    // This run's last check of the key ("valid", "invalid", "untested"), shown until a new test.
    property string keyCheck
    // A provider reached only at an address the user gives: the Base URL typed and not saved, and
    // whether no address is given at all (see APIKeyCardController).
    property string testBaseUrl
    property bool needsBaseUrl: false
    property Component tabBar
    // Tests hand in a scripted controller; the card otherwise drives its own.
    property QtObject controllerOverride: null
    signal configuredChange(bool configured)
    signal keyCheckChange(string check)

    readonly property QtObject controller: controllerOverride ? controllerOverride : ownController
    readonly property var kivo: Appearance.kivo
    readonly property bool masked: controller.isConfigured && !controller.isEditing
    readonly property int inputWidth: 280

    spacing: 8

    APIKeyCardController {
        id: ownController
        provider: card.provider
        credentialKey: card.credentialKey
        apiFormat: card.apiFormat
        keyCheck: card.keyCheck
        testBaseUrl: card.testBaseUrl
        needsBaseUrl: card.needsBaseUrl
    }
    Connections {
        target: card.controller
        function onConfiguredChange(configured) { card.configuredChange(configured) }
        function onKeyCheckChange(check) { card.keyCheckChange(check) }
        function onFocusRequested() { keyField.input.forceActiveFocus() }
    }
    Component.onCompleted: controller.refresh()

    AtticCard {
        width: parent.width
        padding: 0
        Loader {
            width: parent.width
            sourceComponent: card.tabBar
        }
        AtticDivider {}
        Item {
            width: parent.width
            height: Math.max(texts.implicitHeight, keyField.implicitHeight) + 48
            Column {
                id: texts
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 48 - card.inputWidth - 16
                spacing: 4
                Text {
                    objectName: "cardName"
                    width: parent.width
                    text: card.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: card.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    text: card.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: card.kivo.textSecondary
                }
            }
            ComputeMonoInput {
                id: keyField
                objectName: "keyField"
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                width: card.inputWidth
                editable: !card.masked
                echoMode: TextInput.Password
                placeholder: card.masked ? "" : card.placeholder
                text: card.masked ? "upfbbo-wgxhrpgxplj-bjbbl" : card.controller.keyInput
                opacity: card.masked ? 0.6 : 1
                border.width: 1
                border.color: card.kivo.borderSubtle
                onEdited: function(text) { card.controller.keyInput = text }
            }
        }
    }

    Row {
        objectName: "cardButtons"
        anchors.right: parent.right
        spacing: 8
        ComputeButton {
            objectName: "saveButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Save"
            filled: true
            enabled: card.controller.canSave
            onClicked: card.controller.saveKey()
        }
        ComputeButton {
            objectName: "testButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Test"
            icon: "bolt"
            spinning: card.controller.isTesting
            enabled: card.controller.canTest
            onClicked: card.controller.testKey()
        }
        ComputeButton {
            objectName: "changeButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Change"
            enabled: card.controller.isConfigured && !card.controller.busy
            onClicked: card.controller.startEditing()
        }
        ComputeButton {
            objectName: "removeButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Remove"
            tint: card.kivo.error
            enabled: card.controller.isConfigured && !card.controller.busy
            onClicked: card.controller.removeKey()
        }
        AtticStatusBadge {
            objectName: "resultBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: card.controller.hasResult
            text: card.controller.resultText
            color: card.controller.resultSuccess ? card.kivo.success : card.kivo.error
            showDot: card.controller.resultSuccess
        }
    }
}
