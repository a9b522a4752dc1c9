import QtQuick
import Kivo

McpApprovalCard {
    title: "MCP Approval Response"
    tint: Qt.alpha(SystemColors.green, 0.8)
}
