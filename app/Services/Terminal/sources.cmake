kivo_app_sources(TerminalService.h TerminalService.cpp)
