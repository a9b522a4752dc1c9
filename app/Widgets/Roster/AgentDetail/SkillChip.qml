import QtQuick
import QtQuick.Controls.Basic
import Kivo

// An equipped skill: its name with an unequip button, its description, and the eager switch. The
// switch reports only the user's flips; a refused flip is put back by the controller.
Item {
    id: chip

    property var skill
    signal unequip(string skillId)
    signal setEager(string skillId, bool eager)
    readonly property var kivo: Appearance.kivo
    readonly property color secondary: kivo.textSecondary

    implicitHeight: column.implicitHeight + 16

    function restore(skillId, eager) {
        if (skillId === chip.skill.id)
            eager_.checked = eager
    }

    SlotOutline {
        anchors.fill: parent
        chamfer: 4
        fillColor: Qt.rgba(chip.kivo.accent.r, chip.kivo.accent.g, chip.kivo.accent.b, 0.1)
        strokeColor: Qt.rgba(chip.kivo.accent.r, chip.kivo.accent.g, chip.kivo.accent.b, 0.4)
    }
    Column {
        id: column
        x: 10
        y: 8
        width: chip.width - 20
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(name.implicitHeight, close.height)
            Text {
                id: name
                textFormat: Text.PlainText
                width: parent.width - close.width - 6
                text: chip.skill.name
                elide: Text.ElideNone
                clip: true
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: chip.kivo.accent
            }
            SymbolIcon {
                id: close
                objectName: "unequip"
                anchors.right: parent.right
                name: "xmark.circle.fill"
                size: 11
                color: Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.65)
                TapHandler { onTapped: chip.unequip(chip.skill.id) }
            }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: chip.skill.description !== ""
            text: chip.skill.description
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 10
            color: Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.8)
        }
        Item {
            width: parent.width
            height: eager_.height
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Eager"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.8)
            }
            Switch {
                id: eager_
                objectName: "eager"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                padding: 0
                scale: 0.75
                transformOrigin: Item.Right
                checked: chip.skill.eager
                onToggled: chip.setEager(chip.skill.id, checked)
                indicator: Rectangle {
                    implicitWidth: 30
                    implicitHeight: 16
                    radius: 8
                    color: eager_.checked ? chip.kivo.accent
                                          : Qt.rgba(chip.secondary.r, chip.secondary.g, chip.secondary.b, 0.3)
                    Rectangle {
                        x: eager_.checked ? parent.width - width - 2 : 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        radius: 6
                        color: "white"
                    }
                }
            }
        }
    }
}
