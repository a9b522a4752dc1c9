import QtQuick

// A small label above a field's controls. The controls are written inside it and stand below the
// label in the order given.
Column {
    id: field

    property string label

    spacing: 8

    AgentCreateShared { id: look }

    Text {
        textFormat: Text.PlainText
        text: field.label
        font.family: look.face
        font.pixelSize: 10
        font.bold: true
        color: look.kivo.textSecondary
    }
}
