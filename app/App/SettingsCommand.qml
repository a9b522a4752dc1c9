import QtQuick
import Kivo

// "Settings..." (Ctrl+,): opens or closes the settings drawer instead of a settings window.
Shortcut {
    sequence: "Ctrl+,"
    context: Qt.ApplicationShortcut
    onActivated: HUDState.toggleAttic()
}
