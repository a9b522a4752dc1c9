import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One setting of the Harness tab: its title and description, and the control of its kind ("enum" a
// menu, "bool" a switch, "string_array" chips with an input line, else a text field). A row the
// application does not write is shown faded and takes no input.
Column {
    id: rowView

    property var row: ({})
    property var form
    readonly property var kivo: Appearance.kivo
    readonly property string kind: row.kind || "string"

    spacing: kind === "string_array" ? 8 : 4
    enabled: row.editable === true
    opacity: enabled ? 1 : 0.5

    Item {
        width: parent.width
        height: Math.max(title.implicitHeight, trailing.height)
        Column {
            id: title
            width: parent.width - trailing.width - 12
            spacing: 4
            Text {
                width: parent.width
                text: rowView.row.label || ""
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: rowView.kivo.textPrimary
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: rowView.row.description || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: rowView.kivo.textSecondary
            }
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: rowView.kind === "enum" ? 200 : rowView.kind === "bool" ? 34 : 0
            height: rowView.kind === "enum" ? 26 : rowView.kind === "bool" ? 20 : 0
            ComboBox {
                objectName: "menu_" + (rowView.row.key || "")
                visible: rowView.kind === "enum"
                anchors.fill: parent
                model: rowView.row.options || []
                textRole: "label"
                valueRole: "value"
                font.pixelSize: 12
                currentIndex: {
                    const options = rowView.row.options || []
                    for (let i = 0; i < options.length; ++i)
                        if (options[i].value === rowView.row.value) return i
                    return -1
                }
                onActivated: function(index) { rowView.form.chooseOption(rowView.row.key, rowView.row.options[index].value) }
            }
            Switch {
                id: toggle
                objectName: "switch_" + (rowView.row.key || "")
                visible: rowView.kind === "bool"
                width: 34
                height: 20
                padding: 0
                focusPolicy: Qt.TabFocus
                checked: rowView.row.value === true
                onToggled: rowView.form.setSwitch(rowView.row.key, checked)
                indicator: Rectangle {
                    width: toggle.width
                    height: toggle.height
                    radius: height / 2
                    color: toggle.checked ? rowView.kivo.accent
                                          : Qt.rgba(rowView.kivo.textSecondary.r, rowView.kivo.textSecondary.g, rowView.kivo.textSecondary.b, 0.3)
                    Rectangle {
                        width: 16
                        height: 16
                        radius: 8
                        y: 2
                        x: toggle.checked ? toggle.width - width - 2 : 2
                        color: "white"
                    }
                }
            }
        }
    }
    Rectangle {
        visible: rowView.kind === "string"
        width: parent.width
        height: visible ? textField.implicitHeight + 4 : 0
        radius: 6
        color: Qt.rgba(rowView.kivo.backgroundDark.r, rowView.kivo.backgroundDark.g, rowView.kivo.backgroundDark.b, 0.6)
        border.width: 1
        border.color: Qt.rgba(rowView.kivo.borderSubtle.r, rowView.kivo.borderSubtle.g, rowView.kivo.borderSubtle.b, 0.6)
        TextField {
            id: textField
            objectName: "text_" + (rowView.row.key || "")
            anchors.fill: parent
            leftPadding: 10
            rightPadding: 10
            background: null
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 12
            color: rowView.kivo.textPrimary
            placeholderText: rowView.row.placeholder || ""
            placeholderTextColor: rowView.kivo.textTertiary
            text: rowView.kind === "string" ? String(rowView.row.value) : ""
            onTextEdited: rowView.form.editText(rowView.row.key, text)
        }
    }
    Flow {
        visible: rowView.kind === "string_array"
        width: parent.width
        spacing: 8
        Repeater {
            model: rowView.kind === "string_array" ? rowView.row.items : []
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: chip.implicitWidth + 20
                height: chip.implicitHeight + 16
                radius: 6
                color: Qt.rgba(rowView.kivo.accent.r, rowView.kivo.accent.g, rowView.kivo.accent.b, 0.1)
                border.width: 1
                border.color: Qt.rgba(rowView.kivo.accent.r, rowView.kivo.accent.g, rowView.kivo.accent.b, 0.4)
                Row {
                    id: chip
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: rowView.kivo.accent
                    }
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "xmark"
                        size: 9
                        color: rowView.kivo.accent
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            onClicked: rowView.form.removeItem(rowView.row.key, index)
                        }
                    }
                }
            }
        }
    }
    EmptySlotMessageCompact {
        visible: rowView.kind === "string_array" && (rowView.row.items || []).length === 0
        message: "No values"
    }
    Row {
        visible: rowView.kind === "string_array"
        width: parent.width
        spacing: 8
        Rectangle {
            width: parent.width - addButton.width - 8
            height: input.implicitHeight + 4
            radius: 6
            color: Qt.rgba(rowView.kivo.backgroundDark.r, rowView.kivo.backgroundDark.g, rowView.kivo.backgroundDark.b, 0.6)
            border.width: 1
            border.color: Qt.rgba(rowView.kivo.borderSubtle.r, rowView.kivo.borderSubtle.g, rowView.kivo.borderSubtle.b, 0.6)
            TextField {
                id: input
                anchors.fill: parent
                leftPadding: 10
                background: null
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 12
                color: rowView.kivo.textPrimary
                placeholderText: "Add value"
                placeholderTextColor: rowView.kivo.textTertiary
            }
        }
        AtticButton {
            id: addButton
            text: "Add"
            enabled: input.text.trim() !== ""
            onClicked: if (rowView.form.addItem(rowView.row.key, input.text)) input.text = ""
        }
    }
}
