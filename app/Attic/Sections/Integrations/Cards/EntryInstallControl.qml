import QtQuick
import QtQuick.Controls
import Kivo

// The install control of a catalog or registry card: "Installed" once installed (no button), else
// the Add or Install button (a spinner while installing, disabled then) and, on a catalog card,
// the last install error in red under it.
Column {
    id: control

    required property QtObject cardState
    readonly property var kivo: Appearance.kivo

    spacing: 4

    Row {
        objectName: "installedLabel"
        visible: control.cardState.showsInstalled
        anchors.right: parent.right
        rightPadding: 10
        leftPadding: 10
        topPadding: 6
        bottomPadding: 6
        spacing: 4
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.circle.fill"
            size: 10
            color: control.kivo.textSecondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Installed"
            font.pixelSize: 11
            font.weight: Font.Medium
            color: control.kivo.textSecondary
        }
    }
    Rectangle {
        objectName: "installButton"
        visible: !control.cardState.showsInstalled && !control.cardState.formOpen
        enabled: !control.cardState.isInstalling
        anchors.right: parent.right
        width: installLabel.implicitWidth + 28
        height: installLabel.implicitHeight + 16
        radius: 6
        color: Qt.rgba(control.kivo.accent.r, control.kivo.accent.g, control.kivo.accent.b, 0.1)
        border.width: 1
        border.color: Qt.rgba(control.kivo.accent.r, control.kivo.accent.g, control.kivo.accent.b, 0.5)
        Text {
            id: installLabel
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !control.cardState.isInstalling
            text: control.cardState.buttonTitle
            font.pixelSize: 12
            font.weight: Font.Medium
            color: control.kivo.accent
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: control.cardState.isInstalling
            running: visible
            width: 18
            height: 18
        }
        MouseArea {
            anchors.fill: parent
            enabled: !control.cardState.isInstalling
            onClicked: control.cardState.install()
        }
    }
    Text {
        objectName: "installError"
        visible: control.cardState.kind !== "registry" && !control.cardState.showsInstalled && control.cardState.installError !== ""
        anchors.right: parent.right
        width: Math.min(implicitWidth, 220)
        text: control.cardState.installError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 11
        color: "#ff3b30"
    }
}
