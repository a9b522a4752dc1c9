# The Harness settings section's pieces: the helpers and the setup frame every harness panel is
# built on, the section's state and the panel router, and their views. A harness with a panel of
# its own adds <Name>Setup.qml here (see panelName() in HarnessSettingsController.h) built on
# HarnessSetupPanel.qml.
kivo_app_sources(HarnessHelpers.h HarnessHelpers.cpp HarnessSetupFrame.h HarnessSetupFrame.cpp
  HarnessSettingsController.h HarnessSettingsController.cpp)
kivo_app_sources(HarnessStatusReaders.h HarnessStatusReaders.cpp HarnessPanelFrames.h HarnessPanelFrames.cpp)
kivo_app_qml(HarnessTab.qml TerminalButton.qml HarnessButton.qml HarnessSpinner.qml HarnessStatusBadge.qml
  HarnessPathField.qml HarnessResultBox.qml HarnessCaption.qml HarnessAuthSection.qml HarnessRuntimeSection.qml
  HarnessSetupPanel.qml GenericHarnessSetup.qml HarnessSetupRouter.qml)
kivo_app_qml(HarnessIntegrationSection.qml ClaudeCodeSetup.qml CodexSetup.qml OpenCodeSetup.qml
  HarnessCredentialSection.qml OpenClawSetup.qml ZeroClawSetup.qml HarnessTextField.qml)
# The registry's pending changes to a harness, reviewed where the harness is set up.
kivo_app_sources(HarnessProposalsState.h HarnessProposalsState.cpp)
kivo_app_qml(HarnessProposalsBlock.qml)
# What a harness program may do in a party without asking.
kivo_app_sources(HarnessApprovalPolicy.h HarnessApprovalPolicy.cpp)
kivo_app_qml(HarnessApprovalPolicyBlock.qml)
target_include_directories(kivo_app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
