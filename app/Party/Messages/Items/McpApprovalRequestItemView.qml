import QtQuick
import Kivo

McpApprovalCard {
    title: "MCP Approval Request"
    tint: Qt.alpha(SystemColors.orange, 0.8)
}
