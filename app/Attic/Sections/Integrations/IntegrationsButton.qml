import QtQuick
import Kivo

// The section's plain buttons: a label (with a spinner in front while `busy`) on a rounded
// rectangle with its own fill and one-point border. Faded and inert while disabled.
Item {
    id: button

    property string text
    property color textColor: kivo.textPrimary
    property color fill: "transparent"
    property color border: kivo.borderSubtle
    property real radius: 6
    property real horizontalInset: 14
    property real verticalInset: 8
    property real fontSize: 12
    property bool busy: false
    property string symbol
    signal clicked()
    readonly property var kivo: Appearance.kivo

    implicitWidth: row.implicitWidth + 2 * horizontalInset
    implicitHeight: row.implicitHeight + 2 * verticalInset
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: button.radius
        color: button.fill
        border.width: 1
        border.color: button.border
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        HarnessSpinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.busy
            size: 10
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.busy && button.symbol !== ""
            name: button.symbol
            size: 11
            color: button.textColor
        }
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: button.fontSize
            font.weight: Font.Medium
            color: button.textColor
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
