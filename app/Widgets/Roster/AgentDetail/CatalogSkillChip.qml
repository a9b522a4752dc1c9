import QtQuick
import Kivo

// A skill of the catalogue with its Equip button (greyed and inert while no slot is free).
Item {
    id: chip

    property var skill
    property bool canEquip: true
    signal equip(string skillId)
    readonly property var kivo: Appearance.kivo
    readonly property color secondary: kivo.textSecondary

    implicitHeight: column.implicitHeight + 16

    SlotOutline {
        anchors.fill: parent
        chamfer: 4
        fillColor: Qt.rgba(chip.kivo.surface.r, chip.kivo.surface.g, chip.kivo.surface.b, 0.3)
        strokeColor: Qt.rgba(chip.kivo.borderSubtle.r, chip.kivo.borderSubtle.g, chip.kivo.borderSubtle.b, 0.3)
    }
    Column {
        id: column
        x: 10
        y: 8
        width: chip.width - 20
        spacing: 6

        Item {
            width: parent.width
            height: name.implicitHeight
            Text {
                id: name
                textFormat: Text.PlainText
                width: parent.width - button.width - 6
                text: chip.skill.name
                clip: true
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: chip.kivo.textPrimary
            }
            Text {
                id: button
                objectName: "equip"
                anchors.right: parent.right
                anchors.baseline: name.baseline
                text: "Equip"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: chip.canEquip ? chip.kivo.accent : Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.4)
                TapHandler {
                    enabled: chip.canEquip
                    onTapped: chip.equip(chip.skill.id)
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: chip.skill.description
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 10
            color: Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.7)
        }
    }
}
