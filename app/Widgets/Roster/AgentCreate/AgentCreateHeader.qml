import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The title band of the agent screen: the title that tells create from edit, and the close button.
Item {
    id: header

    property bool isEditMode: false
    signal dismiss()

    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 48

    AgentCreateShared { id: look }

    Rectangle {
        anchors.fill: parent
        color: look.tone(look.kivo.surface, 0.2)
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: look.tone(look.kivo.accent, 0.15)
    }

    Item {
        id: row
        anchors { fill: parent; margins: 24 }
        implicitWidth: title.implicitWidth + 20 + close.width
        implicitHeight: Math.max(title.implicitHeight, close.height)

        Text {
            id: title
            objectName: "title"
            textFormat: Text.PlainText
            text: header.isEditMode ? "Edit Agent" : "Create Agent"
            font.family: look.face
            font.pixelSize: 24
            font.bold: true
            color: look.kivo.textPrimary
        }
        Button {
            id: close
            objectName: "closeButton"
            anchors { right: parent.right; top: parent.top }
            width: 32
            height: 32
            padding: 0
            background: CockpitShape {
                chamfer: 6
                fillColor: look.tone(look.kivo.surface, 0.5)
                strokeColor: look.kivo.borderSubtle
                strokeWidth: 1
                strokeInside: true
            }
            contentItem: Item {
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 12
                    color: look.kivo.textSecondary
                }
            }
            onClicked: header.dismiss()
        }
    }
}
