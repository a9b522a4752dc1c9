import QtQuick
import Kivo

// The move card's bottom bar: one centred "Make it so" button.
Item {
    id: controls

    signal makeItSo()

    readonly property alias button: button
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitWidth: button.width
    implicitHeight: button.height

    Rectangle {
        id: button
        objectName: "makeItSoButton"
        readonly property bool hovered: hover.hovered
        anchors.horizontalCenter: parent.horizontalCenter
        width: label.implicitWidth + 40
        height: label.implicitHeight + 20
        radius: height / 2
        color: hovered ? Qt.alpha(controls.kivo.accent, 0.9) : controls.kivo.accent

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "play.fill"
                size: 12
                color: controls.kivo.backgroundDark
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Make it so")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: controls.kivo.backgroundDark
            }
        }
        HoverHandler { id: hover }
        TapHandler { onTapped: controls.makeItSo() }
    }
}
