import QtQuick
import Kivo

// Codex's setup panel: the pinned install, sign-in read from "login status" (how Codex is signed
// in on the signed-in row, the program's own words when it is not) and the runtime connection.
HarnessSetupPanel {
    installTitle: "Install Codex"
    authenticatedText: frame.authenticatedStatusText
    appendsAuthInfo: false
    loginHint: "Opens your browser for ChatGPT account login."
    frame: CodexSetupFrame {}
}
