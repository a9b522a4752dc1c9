# nlohmann/json.hpp ends with two user-defined literals, _json and _json_pointer. They are ordinary
# inline functions, so every unit that includes the header (all of them, through the shared
# precompiled headers) instantiates what their bodies call, the parser and the JSON pointer, at its
# end, used or not: about a second of compile time per unit at the test command's level. The tree
# does not use them, so the build puts ahead of the installed header a copy of it without them,
# written here from whatever version is installed (and again when that changes). Everything else
# in the header, and every header it includes, is the installed one. Should the installed header
# not have the literals where they are expected, the build uses it as it is.
function(kivo_json_header_without_literals)
  get_target_property(dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(installed "")
  foreach(dir IN LISTS dirs)
    if(EXISTS "${dir}/nlohmann/json.hpp")
      set(installed "${dir}/nlohmann/json.hpp")
      break()
    endif()
  endforeach()
  if(NOT installed)
    return()
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")

  file(READ "${installed}" text)
  # The literals' namespace, up to its closing comment...
  string(FIND "${text}" "inline namespace literals\n" begin)
  set(closing "}  // namespace literals\n")
  string(FIND "${text}" "${closing}" end)
  # ...and the declarations that bring them into the global namespace.
  string(FIND "${text}" "#if JSON_USE_GLOBAL_UDLS\n" using_begin)
  set(using_length -1)
  if(begin GREATER -1 AND end GREATER begin AND using_begin GREATER end)
    string(SUBSTRING "${text}" ${using_begin} -1 tail)
    string(FIND "${tail}" "#endif\n" using_length)
  endif()
  if(using_length EQUAL -1)
    message(STATUS "nlohmann/json.hpp: its literals are not where expected; using the installed header as it is")
    return()
  endif()
  string(LENGTH "${closing}" closing_length)
  math(EXPR end "${end} + ${closing_length}")
  math(EXPR using_end "${using_begin} + ${using_length} + 7")  # through "#endif\n"
  string(SUBSTRING "${text}" 0 ${begin} head)
  math(EXPR middle_length "${using_begin} - ${end}")
  string(SUBSTRING "${text}" ${end} ${middle_length} middle)
  string(SUBSTRING "${text}" ${using_end} -1 rest)

  set(dir "${PROJECT_BINARY_DIR}/json_header")
  file(WRITE "${dir}/json.hpp.new"
    "// Written by the build from ${installed}, without its user-defined literals (see\n"
    "// cmake/json_instances/JsonHeader.cmake).\n"
    "${head}${middle}${rest}")
  # Only a changed header touches the file, so configuring again rebuilds nothing.
  file(MAKE_DIRECTORY "${dir}/nlohmann")
  file(COPY_FILE "${dir}/json.hpp.new" "${dir}/nlohmann/json.hpp" ONLY_IF_DIFFERENT)
  file(REMOVE "${dir}/json.hpp.new")
  include_directories(BEFORE SYSTEM "${dir}")
  if(TARGET kivo_json_instances)  # declared before this runs
    target_include_directories(kivo_json_instances SYSTEM BEFORE PUBLIC "${dir}")
  endif()
endfunction()
