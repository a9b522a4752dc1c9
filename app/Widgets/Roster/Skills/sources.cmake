# The skill library: the skill folders of the data root and their import (in the library shared with
# the prompts), the view state's QML type, and the QML views and action cards.
target_sources(roster_library PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SkillFolders.cpp ${CMAKE_CURRENT_LIST_DIR}/SkillFolders.h)
kivo_app_sources(SkillLibrary.h SkillLibrary.cpp)
kivo_app_qml(RosterSkillsView.qml ImportActionCard.qml ImportSkillFolderCard.qml ImportSkillURLCard.qml)
