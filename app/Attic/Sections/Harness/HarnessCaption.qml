import QtQuick
import Kivo

// The caption over a block of a setup panel ("Install", "Authentication", ...).
Text {
    textFormat: Text.PlainText
    font.pixelSize: 10
    font.weight: Font.DemiBold
    color: Appearance.kivo.textSecondary
}
