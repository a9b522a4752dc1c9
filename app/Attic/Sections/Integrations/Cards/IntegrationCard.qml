import QtQuick
import QtQuick.Controls
import Kivo

// The card of one installed integration: status dot, icon, name and description, the connection
// button and the gear in one row; the last error in red under it; the confirmation of what a first
// Connect would run; and, when opened, the environment fields with Save, Remove and Uninstall.
// A tap on the card's empty area opens or closes the settings.
AtticCard {
    id: card

    // The installed integration's map from the facade, and the catalog's hints for it.
    property var integration: ({})
    property string mcpSetupURL
    property string mcpAuthType
    // Asks the section to reload its installed integrations.
    signal statusChange()

    readonly property alias controller: cardState
    // A question of this card is open (what Connect would run, or Uninstall): the list holds its
    // order meanwhile, so the answer reaches the server it was asked about.
    readonly property bool promptOpen: cardState.pendingLaunch !== "" || settingsArea.confirmingUninstall

    padding: 16

    IntegrationCardState {
        id: cardState
        integration: card.integration
        mcpSetupURL: card.mcpSetupURL
        mcpAuthType: card.mcpAuthType
        onStatusChange: card.statusChange()
    }
    Component.onCompleted: cardState.appear()

    // Under the content: a tap that no control inside takes opens or closes the settings.
    MouseArea {
        objectName: "cardTapArea"
        parent: card
        anchors.fill: parent
        z: -1
        onClicked: cardState.toggleSettings()
    }

    Column {
        width: parent.width
        spacing: 8

        Item {
            objectName: "headerRow"
            width: parent.width
            height: Math.max(34, texts.implicitHeight, buttons.implicitHeight)

            Rectangle {
                objectName: "statusDot"
                width: 8
                height: 8
                radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: cardState.statusKind === "live" ? "#34c759"
                     : cardState.statusKind === "pending" ? "#ff9500"
                     : cardState.statusKind === "error" ? "#ff3b30"
                     : Qt.rgba(card.kivo.textSecondary.r, card.kivo.textSecondary.g, card.kivo.textSecondary.b, 0.5)
            }
            RegistryIcon {
                id: icon
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                iconURL: cardState.iconURL
                size: 34
            }
            Column {
                id: texts
                x: icon.x + icon.width + 12
                width: buttons.x - x - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "nameText"
                    width: parent.width
                    text: cardState.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: card.kivo.textPrimary
                }
                Text {
                    objectName: "descriptionText"
                    width: parent.width
                    visible: cardState.descriptionLine !== ""
                    text: cardState.descriptionLine
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: card.kivo.textSecondary
                }
            }
            Item {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                // A sign-in still being looked up has no address yet: its Cancel is here from the start.
                readonly property bool lookingUp: cardState.isConnecting && cardState.signInPrompt !== "" && cardState.signInURL === ""
                implicitWidth: cardState.isConnecting ? 60 + (lookingUp ? earlyCancel.width + 6 : 0) : buttonRow.implicitWidth
                implicitHeight: cardState.isConnecting ? 24 : buttonRow.implicitHeight
                width: implicitWidth
                height: implicitHeight

                IntegrationCardButton {
                    id: earlyCancel
                    objectName: "lookupCancelButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    visible: buttons.lookingUp
                    title: "Cancel"
                    onClicked: cardState.cancelSignIn()
                }
                BusyIndicator {
                    objectName: "connectingSpinner"
                    anchors.right: parent.right
                    anchors.rightMargin: 13
                    anchors.verticalCenter: parent.verticalCenter
                    visible: cardState.isConnecting
                    running: visible
                    width: 34
                    height: 34
                    scale: 0.7
                }
                Row {
                    id: buttonRow
                    visible: !cardState.isConnecting
                    spacing: 14
                    Rectangle {
                        id: connectionButton
                        objectName: "connectionButton"
                        readonly property string title: cardState.connectionTitle
                        anchors.verticalCenter: parent.verticalCenter
                        width: connectionLabel.implicitWidth + 24
                        height: connectionLabel.implicitHeight + 10
                        radius: 6
                        color: card.kivo.surface
                        border.width: 1
                        border.color: card.kivo.borderSubtle
                        Text {
                            id: connectionLabel
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: connectionButton.title
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: cardState.isConnectedRuntime ? card.kivo.textSecondary : card.kivo.textPrimary
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: cardState.pressConnection()
                        }
                    }
                    Item {
                        objectName: "gearButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10 + 14
                        height: 14
                        SymbolIcon {
                            x: 10
                            name: "gearshape"
                            size: 14
                            color: card.kivo.textSecondary
                            opacity: 0.75
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: cardState.toggleSettings()
                        }
                    }
                }
            }
        }

        // The step a sign-in is at while nothing waits for the user ("Renewing the sign-in to
        // Linear"), beside its Cancel.
        Text {
            objectName: "signInStep"
            width: parent.width
            visible: buttons.lookingUp
            text: cardState.signInPrompt
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: card.kivo.textSecondary
        }

        Text {
            objectName: "errorText"
            width: parent.width
            visible: cardState.errorMessage !== ""
            text: cardState.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            // A note (the user's own Cancel, a sign-in waiting for the user) is no failure.
            color: cardState.errorIsNote ? card.kivo.textSecondary : "#ff3b30"
        }

        // A sign-in waiting for the user's browser: what to do, where (to open or copy), and its end.
        Rectangle {
            objectName: "signInPanel"
            width: parent.width
            visible: cardState.signInURL !== ""
            height: visible ? signInColumn.implicitHeight + 20 : 0
            radius: 6
            color: Qt.rgba(card.kivo.backgroundDark.r, card.kivo.backgroundDark.g, card.kivo.backgroundDark.b, 0.6)
            border.width: 1
            border.color: card.kivo.borderSubtle
            Column {
                id: signInColumn
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                Text {
                    objectName: "signInPrompt"
                    width: parent.width
                    text: cardState.signInPrompt
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: card.kivo.textPrimary
                }
                TextEdit {
                    id: signInAddress
                    objectName: "signInAddress"
                    width: parent.width
                    text: cardState.signInURL
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                    color: card.kivo.textSecondary
                }
                Row {
                    spacing: 6
                    IntegrationCardButton {
                        objectName: "openSignInButton"
                        title: "Open in Browser"
                        onClicked: cardState.openSignInLink()
                    }
                    IntegrationCardButton {
                        objectName: "copySignInButton"
                        title: "Copy Address"
                        onClicked: {
                            signInAddress.selectAll()
                            signInAddress.copy()
                            signInAddress.deselect()
                        }
                    }
                    IntegrationCardButton {
                        objectName: "cancelSignInButton"
                        title: "Cancel"
                        onClicked: cardState.cancelSignIn()
                    }
                }
            }
        }

        // Whose account the kept sign-in is, when the server said.
        Text {
            objectName: "signedInAs"
            visible: cardState.signedInAs !== "" && cardState.signInURL === "" && !cardState.signInLost
            text: "Signed in as " + cardState.signedInAs
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: card.kivo.textSecondary
            elide: Text.ElideRight
            width: parent.width
        }

        // Why the sign-in is needed again, and what its button does.
        Text {
            objectName: "signInNote"
            width: parent.width
            visible: cardState.signInNote !== ""
            text: cardState.signInNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: card.kivo.textSecondary
        }

        // A kept sign-in the server may no longer take: forgotten, and signed in to afresh.
        IntegrationCardButton {
            objectName: "signInAgainButton"
            visible: cardState.offersSignInAgain
            title: "Sign in again"
            onClicked: cardState.signInAgain()
        }

        // What a first Connect would run: shown before anything starts, with names and never values.
        Rectangle {
            objectName: "launchConfirmation"
            width: parent.width
            visible: cardState.pendingLaunch !== ""
            height: visible ? confirmColumn.implicitHeight + 20 : 0
            radius: 6
            color: Qt.rgba(card.kivo.backgroundDark.r, card.kivo.backgroundDark.g, card.kivo.backgroundDark.b, 0.6)
            border.width: 1
            border.color: card.kivo.borderSubtle
            Column {
                id: confirmColumn
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                Text {
                    width: parent.width
                    text: "Run this server?"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: card.kivo.textPrimary
                }
                Text {
                    objectName: "launchText"
                    width: parent.width
                    text: cardState.pendingLaunch
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                    color: card.kivo.textSecondary
                }
                Row {
                    spacing: 6
                    IntegrationCardButton {
                        objectName: "confirmLaunchButton"
                        title: "Run"
                        onClicked: cardState.confirmLaunch()
                    }
                    IntegrationCardButton {
                        objectName: "cancelLaunchButton"
                        title: "Cancel"
                        onClicked: cardState.cancelLaunch()
                    }
                }
            }
        }

        Column {
            objectName: "settingsArea"
            width: parent.width
            visible: cardState.isSettingsExpanded
            spacing: 12
            Rectangle {
                width: parent.width
                height: 1
                color: card.kivo.borderSubtle
            }
            IntegrationSettingsArea {
                id: settingsArea
                x: 16
                width: parent.width - 32
                cardState: cardState
            }
        }
    }
}
