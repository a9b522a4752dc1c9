import QtQuick
import Kivo

// An alert: its severity picks the symbol and the tint (none named: the error tint).
SignalCard {
    property var severity: undefined

    readonly property var look: DisplayBlocks.alertLook(severity)
    symbol: look.symbol
    tint: DisplayBlocks.tone(look.tint, Appearance.isDark)
    semibold: look.semibold
}
