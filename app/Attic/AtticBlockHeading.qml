import QtQuick
import Kivo

// The heading of one block inside a settings section ("Preferences", "Snapshots", ...).
Text {
    textFormat: Text.PlainText
    font.pixelSize: 14
    font.weight: Font.DemiBold
    color: Appearance.kivo.textPrimary
}
