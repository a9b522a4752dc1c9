# The full roster widget's own pieces (its agent detail screen lives in AgentDetail/).
kivo_app_qml(AddAgentCard.qml)
