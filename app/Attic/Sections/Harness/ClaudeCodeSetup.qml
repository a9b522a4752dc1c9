import QtQuick
import Kivo

// Claude Code's setup panel: the pinned install, sign-in read from the JSON of "auth status" (the
// account's e-mail on the signed-in row), and the session hooks that tell the application when
// Claude Code starts or ends a session.
HarnessSetupPanel {
    id: claude

    installTitle: "Install Claude Code"
    authenticatedText: frame.authenticatedStatusText
    appendsAuthInfo: false
    loginHint: "Shows the sign-in address to open in your browser; paste the code it gives you here. Or save an Anthropic API key below."
    frame: ClaudeCodeSetupFrame {}
    extraSection: hooksSection

    Component {
        id: hooksSection
        HarnessIntegrationSection {
            description: "Installs hooks so Kivo knows when Claude Code starts or ends a new session."
        }
    }
}
