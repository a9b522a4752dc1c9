import QtQuick
import Kivo

// OpenClaw's setup panel: the pinned install, whether its gateway has a token configured (the token
// itself is never shown) and the runtime connection.
HarnessSetupPanel {
    installTitle: "Install OpenClaw"
    frame: OpenClawSetupFrame {}
    credentialSection: gatewayToken

    Component {
        id: gatewayToken
        HarnessCredentialSection {
            title: "Gateway Token"
            missingText: "No gateway token"
            hint: "Run `openclaw doctor --generate-gateway-token` to create one."
        }
    }
}
