import QtQuick
import Kivo

// A plain warning in the accent tint.
SignalCard {
    readonly property var look: DisplayBlocks.warningLook()
    symbol: look.symbol
    tint: DisplayBlocks.tone(look.tint, Appearance.isDark)
    semibold: look.semibold
}
