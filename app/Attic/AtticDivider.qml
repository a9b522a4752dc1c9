import QtQuick
import Kivo

// A hairline across a settings section or card, between blocks or rows.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Appearance.kivo.borderSubtle
}
