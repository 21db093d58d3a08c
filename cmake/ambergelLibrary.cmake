# ambergel_add_library(<name> [STATIC|OBJECT] [NAME <unit>] [PREFIX <p>] [WHENCE <dir>]
#                      [FORMAT table|seed] [PART_SIZE <n>] [RESTORE OFF] [COMPRESS zstd] [VERBOSE]
#                      SOURCES <path>...)
# ambergel_add_resources(<name> [PREFIX <p>] [WHENCE <dir>] SOURCES <path>...)
#
# A library target <name> (STATIC unless OBJECT is said, whatever
# BUILD_SHARED_LIBS holds) that carries one unit, _<unit>.hpp and namespace
# recreate_<unit>, named after the library unless NAME says otherwise: every
# target that links it includes the header and gets C++17, and the data is built
# once for them all. The header stands in the build folder only
# ($<BUILD_INTERFACE:...>): such a library serves this build's targets, and is
# not for install(EXPORT).
#
# Each source is a file or a folder, relative to the calling folder, and its
# files are named below PREFIX (none by default): without WHENCE, a folder's
# files at their paths inside it and a file under its own name; with WHENCE
# (relative to the calling folder), files and folders alike at their paths
# relative to it. ambergel_add_resources, called in the same folder, adds
# sources. A source may be a file that another rule of this folder writes. Two
# sources that give one path are refused, naming both, at build time too. One
# folder without PREFIX or WHENCE is a unit as ambergel_add_unit makes it; a unit
# of several sources is a table unit. Either is cut into parts when big.

# Adds the sources `paths` under `prefix` and `whence` to the library `name`.
function(_ambergel_library_sources name prefix whence paths)
  if(whence)
    cmake_path(ABSOLUTE_PATH whence BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  endif()
  foreach(path IN LISTS paths)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    if(path MATCHES "\n")
      message(FATAL_ERROR "ambergel_add_library: a source's path cannot hold a line feed: ${path}")
    endif()
    set(record "source ${path}\n")
    if(NOT prefix STREQUAL "")
      string(APPEND record "prefix ${prefix}\n")
    endif()
    if(whence)
      string(APPEND record "whence ${whence}\n")
    endif()
    set_property(TARGET ${name} APPEND_STRING PROPERTY _AMBERGEL_SOURCE_LIST "${record}")
    set_property(TARGET ${name} APPEND PROPERTY _AMBERGEL_SOURCE_PATHS "${path}")
  endforeach()
  if(NOT prefix STREQUAL "" OR whence)
    set_property(TARGET ${name} PROPERTY _AMBERGEL_MAPPED TRUE)
  endif()
endfunction()

function(ambergel_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;OBJECT;VERBOSE"
                        "NAME;PART_SIZE;FORMAT;PREFIX;WHENCE;COMPRESS;RESTORE" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_library: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_STATIC AND arg_OBJECT)
    message(FATAL_ERROR "ambergel_add_library: give STATIC or OBJECT, not both")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "ambergel_add_library: ${name} needs SOURCES")
  endif()
  if(DEFINED arg_COMPRESS AND NOT arg_COMPRESS STREQUAL "zstd")
    message(FATAL_ERROR "ambergel_add_library: COMPRESS \"${arg_COMPRESS}\" is not a codec; give COMPRESS zstd")
  endif()
  set(type STATIC)
  if(arg_OBJECT)
    set(type OBJECT)
  endif()
  add_library(${name} ${type})
  set_property(TARGET ${name} PROPERTY _AMBERGEL_LIBRARY_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  _ambergel_library_sources(${name} "${arg_PREFIX}" "${arg_WHENCE}" "${arg_SOURCES}")
  set(unit "${name}")
  if(DEFINED arg_NAME)
    set(unit "${arg_NAME}")
  endif()
  set(forward NAME "${unit}")
  foreach(key PART_SIZE FORMAT RESTORE COMPRESS)
    if(DEFINED arg_${key})
      list(APPEND forward ${key} "${arg_${key}}")
    endif()
  endforeach()
  if(arg_VERBOSE)
    list(APPEND forward VERBOSE)
  endif()
  # The unit is made once the folder has added all its sources.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ambergel_finish_library [[${name}]] [[${forward}]])")
endfunction()

function(ambergel_add_resources name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;WHENCE" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_resources: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${name})
    message(FATAL_ERROR "ambergel_add_resources: ${name} is not a target")
  endif()
  get_target_property(folder ${name} _AMBERGEL_LIBRARY_DIR)
  if(NOT folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "ambergel_add_resources: ${name} is not a library that ambergel_add_library made in "
                        "this folder")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "ambergel_add_resources: ${name} needs SOURCES")
  endif()
  _ambergel_library_sources(${name} "${arg_PREFIX}" "${arg_WHENCE}" "${arg_SOURCES}")
endfunction()

# The library's unit, of all its sources: as ambergel_add_unit makes it for one
# source under its own names, else a table unit of the source list, in parts
# when big, as a folder's.
function(_ambergel_finish_library name forward)
  get_target_property(paths ${name} _AMBERGEL_SOURCE_PATHS)
  get_target_property(mapped ${name} _AMBERGEL_MAPPED)
  list(LENGTH paths count)
  if(count EQUAL 1 AND NOT mapped)
    ambergel_add_unit(${name} "${paths}" PUBLIC ${forward})
    return()
  endif()
  cmake_parse_arguments(arg "VERBOSE" "NAME;PART_SIZE;FORMAT;RESTORE;COMPRESS" "" ${forward})
  set(format "${AMBERGEL_FORMAT}")
  if(DEFINED arg_FORMAT)
    set(format "${arg_FORMAT}")
  endif()
  if(NOT format STREQUAL "table")
    message(FATAL_ERROR "ambergel_add_library: ${name}: a unit of several sources, or under PREFIX or WHENCE, is a "
                        "table unit; give FORMAT table")
  endif()
  if(DEFINED arg_PART_SIZE)
    _ambergel_part_size(table part_size "${arg_PART_SIZE}")
  else()
    _ambergel_part_size(table part_size)
  endif()
  set(silent -s)
  if(arg_VERBOSE)
    set(silent)
  endif()
  if(DEFINED arg_RESTORE AND NOT arg_RESTORE)
    list(APPEND silent --no-restore)  # a memory-only unit, in one piece
    set(part_size 0)
  endif()
  list(GET paths 0 first)
  _ambergel_names("${first}" NAME "${arg_NAME}" names)
  set(links "${CMAKE_CURRENT_BINARY_DIR}/.ambergel")
  set(dest "${CMAKE_CURRENT_BINARY_DIR}/ambergel/${name}")
  set(private "${links}/${names_namespace}")
  if(DEFINED arg_COMPRESS)
    _ambergel_compress(${name} "${arg_COMPRESS}" "${private}" ${part_size} silent)
  endif()
  # The list stands before the plan reads it, and changes only with the sources.
  get_target_property(text ${name} _AMBERGEL_SOURCE_LIST)
  set(list_file "${private}.sources")
  set(before "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" before)
  endif()
  if(NOT before STREQUAL text)
    file(WRITE "${list_file}" "${text}")
  endif()
  string(REPLACE ";" " " label "${paths}")
  _ambergel_claim("${dest}/_${names_stem}.cpp" "${names_namespace}" "${label}")
  set(unit "${dest}/_${names_stem}.cpp")
  set(header "${dest}/_${names_stem}.hpp")
  set(code "${dest}/_${names_code}.cpp")
  # The check sees every source, files too; a source that a rule writes is
  # made before it.
  set(file_sources)
  foreach(path IN LISTS paths)
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND file_sources "${path}")
    endif()
  endforeach()
  _ambergel_id("${private}" id)
  if(file_sources)
    add_custom_target(ambergel_sources_${id} DEPENDS ${file_sources})
  endif()
  _ambergel_tree_plan(${name} "${list_file}" "${name}'s sources" "${dest}" "${names_stem}" "${names_namespace}"
                      "${names_parts}" "${links}" "${silent}" "${list_file}" ${part_size} table split guard --sources)
  if(split)
    file(REMOVE "${code}")
  else()
    _ambergel_claim_file("${code}" "${label}")
    set(command COMMAND ambergel::deps stamp ${guard} --unit "${unit}" --sources "${list_file}" "${private}.stamp")
    _ambergel_check_step("${private}" "${name}'s sources" "${command}" check "${private}.stamp")
    set(run_tool COMMAND ambergel::deps unit ${silent} --name "${names_stem}" --code "_${names_code}.cpp"
                         --sources "${list_file}" "${dest}")
    set(depends "$<TARGET_FILE:ambergel::deps>" "${private}.stamp" "${list_file}")
    set(checks ${check})
    _ambergel_ninja_route(ninja)
    if(ninja)
      add_custom_command(OUTPUT "${unit}" "${header}" "${code}" ${run_tool} DEPENDS ${depends}
                         COMMENT "Embedding ${name}'s sources" VERBATIM)
    else()
      _ambergel_make_rules("${name}'s sources" "${header}" "${unit}" "${private}" "${run_tool}" "${depends}"
                           "${code}" "${private}.done" header_target)
      add_dependencies(${header_target} ${check})
      list(APPEND checks ${header_target})
    endif()
    _ambergel_attach(${name} "${unit};${code}" "${header}" "${dest}" "${names_namespace}" "${checks}" "${code}")
  endif()
  if(file_sources)
    add_dependencies(ambergel_check_${id} ambergel_sources_${id})
  endif()
  target_include_directories(${name} INTERFACE "$<BUILD_INTERFACE:${dest}>")
  target_compile_features(${name} INTERFACE cxx_std_17)
endfunction()
