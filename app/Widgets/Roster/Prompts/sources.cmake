# The prompt library. The file side shared with the skill library (reading, the front matter, the
# scans and imports, copies and removals that never follow a link), the folder watch and the view
# state need QtCore alone: they form their own library, tested without the application.
add_library(roster_library STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LibraryFiles.cpp ${CMAKE_CURRENT_LIST_DIR}/PromptFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/LibraryState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryFiles.h ${CMAKE_CURRENT_LIST_DIR}/PromptFiles.h
  ${CMAKE_CURRENT_LIST_DIR}/FolderMonitor.h ${CMAKE_CURRENT_LIST_DIR}/LibraryState.h)
set_target_properties(roster_library PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
target_include_directories(roster_library PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_compile_options(roster_library PRIVATE ${KIVO_WARNINGS})
target_link_libraries(roster_library PUBLIC Qt6::Core ICU::i18n ICU::uc)
target_link_libraries(kivo_app PUBLIC roster_library)

# The view state's QML types, the creation form, and the QML views and action cards.
kivo_app_sources(PromptLibrary.h PromptLibrary.cpp PromptCreateForm.h PromptCreateForm.cpp)
kivo_app_qml(LibraryLook.qml LibraryAlert.qml LibraryCard.qml LibraryView.qml RosterPromptsView.qml ActionCard.qml
  AddPromptCard.qml ImportResultCard.qml ImportPromptCard.qml PromptCreateView.qml)

# The scan of large library folders against a plain read loop.
kivo_benchmark_dir(app_roster_library bench/roster_library DEPS roster_library)
