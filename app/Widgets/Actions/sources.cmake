kivo_app_sources(ActionOrdering.h ActionOrdering.cpp ActionsViews.h ActionsViews.cpp ClusterProgressBar.h
  ClusterProgressBar.cpp)
kivo_app_qml(ActionsListView.qml ActionClusterCard.qml ClusterProgressIndicator.qml EmptyActionsState.qml
  ActionDetailView.qml ActionsMiniView.qml ActionRow.qml ActionsFullView.qml)
kivo_app_sources(ActionsWidget.h ActionsWidget.cpp)
# The action sort and clusters against a plain transcription (with KIVO_BUILD_BENCH).
kivo_benchmark_dir(app_actions bench/actions DEPS kivo_app_on_core)
