kivo_app_sources(BuiltInWidget.h BuiltInWidget.cpp HUDState.h HUDState.cpp WidgetCatalogue.h WidgetCatalogue.cpp)
