# ambergel_add_unit(<target> <source> [DESTINATION <dir>] [VERBOSE])
#
# Embeds <source> (a file or a folder; relative to CMAKE_CURRENT_SOURCE_DIR) into
# <target>: runs ambergel at build time into <dir> (by default a folder below
# CMAKE_CURRENT_BINARY_DIR), adds the unit's .cpp to <target> and <dir> to its
# include directories. The unit is regenerated when the tool changes, when the
# file changes, and for a folder when any file below it is edited, added or
# removed; otherwise never. VERBOSE keeps the tool's report line.

function(_ambergel_unit_stem path out_var)
  # The stem rule of the tool: the last name less its last extension, where a
  # leading dot does not start an extension.
  cmake_path(GET path FILENAME name)
  string(LENGTH "${name}" length)
  string(SUBSTRING "${name}" 0 1 first)
  string(FIND "${name}" "." dot REVERSE)
  if(length LESS_EQUAL 2 AND first STREQUAL ".")
    set(stem "${name}")
  elseif(dot GREATER 0)
    string(SUBSTRING "${name}" 0 ${dot} stem)
  else()
    set(stem "${name}")
  endif()
  set(${out_var} "${stem}" PARENT_SCOPE)
endfunction()

function(ambergel_add_unit target source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "VERBOSE" "DESTINATION" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_unit: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ambergel_add_unit: ${target} is not a target")
  endif()

  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE source_path)
  string(REGEX REPLACE "(.)/+$" "\\1" source_path "${source_path}")
  if(NOT EXISTS "${source_path}")
    message(FATAL_ERROR "ambergel_add_unit: source does not exist: ${source_path}")
  endif()

  if(arg_DESTINATION)
    cmake_path(ABSOLUTE_PATH arg_DESTINATION BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE dest)
  else()
    set(dest "${CMAKE_CURRENT_BINARY_DIR}/ambergel/${target}")
  endif()

  _ambergel_unit_stem("${source_path}" stem)
  set(header "${dest}/_${stem}.hpp")
  set(unit "${dest}/_${stem}.cpp")

  # Two sources with one stem would write the same unit files.
  get_property(taken GLOBAL PROPERTY _AMBERGEL_UNITS)
  if("${unit}" IN_LIST taken)
    message(FATAL_ERROR "ambergel_add_unit: ${unit} is already generated for another source; "
                        "give this one its own DESTINATION")
  endif()
  set_property(GLOBAL APPEND PROPERTY _AMBERGEL_UNITS "${unit}")

  set(depends "${source_path}")
  if(IS_DIRECTORY "${source_path}")
    # Every file and folder below: a file's time changes when it is edited, a
    # folder's when an entry is added, removed or renamed in it. The folders also
    # make CMake list the tree anew when its shape changes, so the lists stay whole.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${source_path}/*")
    set(folders "${source_path}")
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        list(APPEND folders "${entry}")
      endif()
    endforeach()
    list(APPEND depends ${entries})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folders})
  endif()

  set(silent -s)
  if(arg_VERBOSE)
    set(silent)
  endif()
  add_custom_command(
    OUTPUT "${header}" "${unit}"
    COMMAND ambergel::ambergel ${silent} "${source_path}" "${dest}"
    DEPENDS ${depends} "$<TARGET_FILE:ambergel::ambergel>"
    COMMENT "Embedding ${source}"
    VERBATIM)
  target_sources(${target} PRIVATE "${unit}" "${header}")
  target_include_directories(${target} PRIVATE "${dest}")
endfunction()
