import QtQuick
import Kivo

// Codex's setup panel: the pinned install, sign-in read from "login status" (how Codex is signed
// in on the signed-in row, the program's own words when it is not) and the runtime connection.
HarnessSetupPanel {
    installTitle: "Install Codex"
    authenticatedText: frame.authenticatedStatusText
    appendsAuthInfo: false
    loginHint: "Shows the sign-in address to open in a browser on this machine. Or save an OpenAI API key below."
    frame: CodexSetupFrame {}
}
