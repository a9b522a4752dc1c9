import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The tuning tab: the temperature of the agent's active loadout. Only the user's moves save. A
// model that refuses a temperature gets one line saying so instead of the slider.
Column {
    id: section

    property var agent
    property var backend: null
    readonly property alias controller: tuning
    readonly property var kivo: Appearance.kivo

    spacing: 14

    TuningController {
        id: tuning
        agent: section.agent
        backend: section.backend
    }

    LoadoutSectionHeader {
        width: section.width
        title: "Tuning"

        Item {
            width: parent.width
            height: (tuning.temperatureApplies ? row.implicitHeight : note.implicitHeight) + 20

            SlotOutline {
                anchors.fill: parent
                chamfer: 6
                fillColor: Qt.rgba(section.kivo.surface.r, section.kivo.surface.g, section.kivo.surface.b, 0.3)
                strokeColor: Qt.rgba(section.kivo.borderSubtle.r, section.kivo.borderSubtle.g, section.kivo.borderSubtle.b, 0.3)
            }
            Text {
                id: note
                objectName: "temperatureNote"
                textFormat: Text.PlainText
                x: 10
                y: 10
                width: parent.width - 20
                visible: !tuning.temperatureApplies
                text: tuning.temperatureNote
                elide: Text.ElideRight
                font.pixelSize: 12
                color: section.kivo.textSecondary
            }
            Row {
                id: row
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                visible: tuning.temperatureApplies

                Text {
                    id: label
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Temp"
                    font.pixelSize: 12
                    font.bold: true
                    color: section.kivo.textSecondary
                }
                Slider {
                    id: slider
                    objectName: "temperatureSlider"
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - label.width - shown.width - 2 * row.spacing
                    from: 0
                    to: 2
                    stepSize: 0.05
                    value: tuning.temperature
                    onMoved: tuning.move(value)
                    onPressedChanged: tuning.dragging = pressed

                    background: Item {
                        x: slider.leftPadding
                        y: slider.topPadding + slider.availableHeight / 2 - 1.5
                        width: slider.availableWidth
                        height: 3
                        Rectangle {
                            anchors.fill: parent
                            radius: 1.5
                            color: Qt.rgba(section.kivo.borderSubtle.r, section.kivo.borderSubtle.g, section.kivo.borderSubtle.b, 0.6)
                        }
                        Rectangle {
                            width: slider.visualPosition * parent.width
                            height: parent.height
                            radius: 1.5
                            color: section.kivo.accent
                        }
                    }
                    handle: Rectangle {
                        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                        y: slider.topPadding + slider.availableHeight / 2 - height / 2
                        width: 14
                        height: 14
                        radius: 7
                        color: section.kivo.accent
                        border.color: section.kivo.backgroundDark
                    }
                }
                Text {
                    id: shown
                    objectName: "temperatureText"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    text: tuning.temperatureText
                    font.pixelSize: 12
                    font.bold: true
                    color: section.kivo.accent
                }
            }
        }
    }
}
