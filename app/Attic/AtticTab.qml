import QtQuick
import Kivo

// A tab hanging below the settings panel (the handle and the update tab): square top corners,
// rounded bottom ones, a faint inner highlight and a soft shadow. Its label (the children) is
// centred with 4 points of extra room above it; pressing shrinks and dims the label a little.
Item {
    id: tab

    default property alias label: labelRow.data
    property alias spacing: labelRow.spacing
    readonly property alias pressed: area.pressed
    readonly property real labelWidth: labelRow.implicitWidth
    signal clicked()

    readonly property var kivo: Appearance.kivo
    Accessible.role: Accessible.Button

    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        cornerRadius: 10
        color: Qt.rgba(0, 0, 0, 0.5)
        radius: 8
        offsetY: 3
    }
    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        cornerRadius: 10
        color: Qt.rgba(0, 0, 0, 0.2)
        radius: 2
        offsetY: 1
    }
    // The face reaches one point up, under the panel's edge, so the tab joins it without a seam.
    CockpitShape {
        anchors.fill: parent
        anchors.topMargin: -1
        kind: CockpitShape.TopEdgeTab
        cornerRadius: 10
        fillColor: Qt.rgba(tab.kivo.surface.r, tab.kivo.surface.g, tab.kivo.surface.b, 0.95)
        strokeColor: tab.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }
    CockpitShape {
        anchors.fill: parent
        anchors.topMargin: -1
        kind: CockpitShape.InsetTopEdgeTab
        cornerRadius: 10
        insetAmount: 1
        fillColor: "transparent"
        strokeColor: Qt.rgba(1, 1, 1, 0.06)
        strokeWidth: 1
    }
    Row {
        id: labelRow
        y: (tab.height - height + 4) / 2
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        scale: area.pressed ? 0.98 : 1
        opacity: area.pressed ? 0.9 : 1
        Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: tab.clicked()
    }
}
