import QtQuick
import Kivo

// What the selected harness program may do in a party without asking: ask every time (the
// default), allow what stays within the party's working folder, or refuse everything it would ask
// for. "Allow always" on a request adds that request to what is allowed.
Item {
    id: block
    objectName: "harnessApprovalPolicy"

    property string harnessId
    // A HarnessApprovalPolicy (tests give their own).
    property var policy: ownPolicy
    readonly property var kivo: Appearance.kivo
    readonly property var options: [
        {value: "ask", label: qsTr("Ask every time")},
        {value: "allow_in_folder", label: qsTr("Allow within the working folder")},
        {value: "deny", label: qsTr("Deny without asking")}
    ]

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 16

    HarnessApprovalPolicy { id: ownPolicy; harnessId: block.harnessId }

    Column {
        id: column
        x: 16
        y: 8
        width: block.width - 32
        spacing: 6
        Text {
            text: qsTr("When it asks for permission")
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: block.kivo.textPrimary
        }
        Row {
            spacing: 8
            Repeater {
                model: block.options
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool chosen: block.policy.policy === modelData.value
                    objectName: "approvalPolicy_" + modelData.value
                    width: label.implicitWidth + 24
                    height: 28
                    radius: 6
                    color: chosen ? Qt.alpha(block.kivo.accent, 0.35) : Qt.alpha(block.kivo.surface, 0.6)
                    border.width: 1
                    border.color: chosen ? block.kivo.accent : block.kivo.borderSubtle
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: parent.modelData.label
                        font.pixelSize: 12
                        color: block.kivo.textPrimary
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: block.policy.setPolicy(parent.modelData.value)
                    }
                }
            }
        }
        // OpenCode decides for itself what it asks: at its own defaults it asks for nothing inside
        // its working folder, so no card comes whatever is chosen here.
        Text {
            objectName: "approvalPolicyNote"
            width: parent.width
            visible: block.harnessId === "opencode"
            text: qsTr("OpenCode at its own defaults never asks for what it does inside its working folder: its edits and commands there run without a card, whatever is chosen here. To be asked, set \"permission\" in its opencode.json (\"edit\": \"ask\", \"bash\": \"ask\").")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: block.kivo.textSecondary
        }
        Text {
            width: parent.width
            visible: block.policy.errorMessage !== ""
            text: block.policy.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: block.kivo.error
        }
    }
}
