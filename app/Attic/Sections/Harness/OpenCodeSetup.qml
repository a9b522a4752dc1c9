import QtQuick
import Kivo

// OpenCode's setup panel: the pinned install and the model providers OpenCode has logins for
// ("auth list"), with "Configure" running its provider login.
HarnessSetupPanel {
    installTitle: "Install OpenCode"
    frame: OpenCodeSetupFrame {}
    credentialSection: providers

    Component {
        id: providers
        HarnessAuthSection {
            authenticatedText: frame ? frame.authenticatedStatusText : ""
            appendsInfo: false
            checkingText: "Checking..."
            signedOutText: "No providers configured"
            signedOutIcon: "exclamationmark.triangle.fill"
            reauthenticateTitle: "Configure"
            authenticateTitle: "Configure"
            authenticateIcon: ""
            loginHint: "Run `opencode auth login` to configure API providers."
        }
    }
}
