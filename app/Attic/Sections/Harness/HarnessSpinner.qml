import QtQuick
import Kivo

// A small busy mark: an arc that turns while it is visible.
Item {
    id: spinner

    property real size: 12
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1, spinner.size / 8)
        border.color: Qt.rgba(Appearance.kivo.textSecondary.r, Appearance.kivo.textSecondary.g,
                              Appearance.kivo.textSecondary.b, 0.3)
    }
    Rectangle {
        width: Math.max(2, spinner.size / 4)
        height: width
        radius: width / 2
        x: (spinner.size - width) / 2
        color: Appearance.kivo.textSecondary
    }
    RotationAnimation on rotation {
        running: spinner.visible
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
    }
}
