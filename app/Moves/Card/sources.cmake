# The interactive move card: its state, header and controls, and the multi-choice and number views.
kivo_app_sources(MoveCardState.h MoveCardState.cpp MoveCardRegistration.cpp MoveHeaderState.h MoveHeaderState.cpp)
kivo_app_qml(MoveView.qml MoveHeaderView.qml MoveControlsView.qml MoveCardBlock.qml MoveCardSection.qml
  MoveCardStatus.qml MultiChoiceBlockView.qml NumericBlockView.qml)
# The first frame of a 200-block card against as many plain texts (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_move_card bench/move_card DEPS kivo_appplugin kivo_app_on_core)
