# ambergel_add_unit(<target> <source> [PUBLIC|PRIVATE|INTERFACE] [DESTINATION <dir>]
#                   [NAME <name>] [PART_SIZE <n>] [FORMAT table|seed] [RESTORE OFF] [COMPRESS zstd] [VERBOSE])
#
# Embeds <source> (a file or a folder; relative to CMAKE_CURRENT_SOURCE_DIR) into
# <target>: runs ambergel at build time into <dir> (by default a folder below
# CMAKE_CURRENT_BINARY_DIR), adds the unit's .cpp to <target> and <dir> to its
# include directories. NAME names the unit (_<name>.hpp, recreate_<name>) in place
# of the source's stem; a file is still restored under its own name. VERBOSE
# keeps the tool's report line. <target> may be defined in any directory.
# PUBLIC or INTERFACE gives <dir> and C++17 to the targets that link <target>
# too (a library that carries the unit: see ambergel_add_library); PRIVATE, as
# when nothing is said, to <target> alone. RESTORE OFF makes a memory-only table
# unit, in one piece: files(), find() and the folders, no restore, nothing that
# needs a heap, exceptions or I/O (for firmware). COMPRESS zstd makes a table
# unit (or a tree in parts) whose files are zstd frames where that is smaller,
# and links zstd to <target>.
#
# The unit is made again when the tool changes, when the file changes and, for a
# folder, when any file below it is edited, added, removed, replaced or has its
# mode changed: a check of the companion ambergel-deps runs on every build, a step
# a tree, and compares the tree as it stands with what it saw last, a stat a file
# (a folder that did not change is not listed again); it rewrites the stamp of
# each unit or part whose files changed, and the rule of that unit, which depends
# on its stamp alone, runs. The tool leaves a unit file whose text is unchanged
# untouched, so only what really changed recompiles. The unit's .cpp compiles
# without optimization, LTO, warnings, unity batching or precompiled headers,
# whatever the target's flags: it holds data (and, in the seed form, I/O-bound
# restore code). A table unit's restore, files() and find() stand in a source of
# their own, and a tree in parts has them in its aggregate: those compile at the
# target's flags (under Ninja, a tree's aggregate in an object library of its own
# with the target's settings, so that it compiles while the parts are written).
# The companion names every unit and plans every tree at configure time.
#
# A tree that costs more than PART_SIZE to compile (a file costs 1 + its size in
# 7 KiB) is cut into parts of about that cost, each a tree unit of its own that
# compiles beside the others, behind one _<stem>.hpp and recreate_tree that call
# them all. PART_SIZE 0 keeps one unit whatever the size.
#
# FORMAT (by default AMBERGEL_FORMAT, which is table) picks the unit's form:
# table, one table of files with their bytes in string literals, written by the
# companion, which compiles many times faster and reads the files in memory too
# (find, files); its files cost 1 + their size in KiB, and a part about 4,096
# (AMBERGEL_TABLE_PART_SIZE). Or seed: the tool's own units, byte for byte.

# The module's other files, by concern; their functions serve this one.
include("${CMAKE_CURRENT_LIST_DIR}/ambergelTarget.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ambergelCompanion.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ambergelRules.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/ambergelLibrary.cmake")

# The form of a unit: one table of files with string-literal bytes, or the seed
# form (the plain tool's own units, a restore block and a byte array a file).
set(AMBERGEL_FORMAT table CACHE STRING "The form of the units that ambergel_add_unit makes: table or seed")
set_property(CACHE AMBERGEL_FORMAT PROPERTY STRINGS table seed)

# The cost of a part, by default: about 100 files of up to 7 KiB in seed units,
# about 4,000 files or 4 MiB in table units.
set(AMBERGEL_PART_SIZE 100 CACHE STRING "The compile cost of one part of a big tree of seed units (0: never split)")
set(AMBERGEL_TABLE_PART_SIZE 4096 CACHE STRING
    "The compile cost of one part of a big tree of table units (a file costs 1 + its size in KiB; 0: never split)")

# A file under another name: a private tree holding a link under the file's own
# name, embedded as the tree unit _ambergel_file_<name>, and a unit <name> whose
# recreate_file restores that tree. `names` are the unit's (_ambergel_names).
function(_ambergel_file_under_name target label source_path dest name names links silent)
  list(GET names 1 namespace)
  list(GET names 4 code_stem)
  cmake_path(GET source_path FILENAME file_name)
  set(tree "${links}/files/ambergel_file_${name}")
  _ambergel_link("${source_path}" "${tree}/${file_name}")
  _ambergel_names("${source_path}" STEM "ambergel_file_${name}" tree_names)
  set(tree_namespace "${tree_names_namespace}")
  _ambergel_claim("${dest}/_ambergel_file_${name}.cpp" "${tree_namespace}" "${source_path}")
  _ambergel_rules("${tree}" "${label}" "${dest}" "ambergel_file_${name}" "${links}/${tree_namespace}"
                  "ambergel::ambergel;${silent}" "" check)
  # The unit under the file's NAME restores that tree; the companion writes it.
  add_custom_command(
    OUTPUT "${dest}/_${name}.hpp" "${dest}/_${name}.cpp"
    COMMAND ambergel::deps alias "${name}" "${dest}"
    DEPENDS "$<TARGET_FILE:ambergel::deps>"
    COMMENT "Naming ${label} ${name}"
    VERBATIM)
  _ambergel_claim("${dest}/_${name}.cpp" "${namespace}" "${source_path}")
  file(REMOVE "${dest}/_${code_stem}.cpp")  # a table unit's, before a switch of FORMAT
  _ambergel_attach(${target} "${dest}/_ambergel_file_${name}.cpp;${dest}/_${name}.cpp"
                   "${dest}/_ambergel_file_${name}.hpp;${dest}/_${name}.hpp" "${dest}" "${tree_namespace}" "${check}")
endfunction()

# Plans the tree `embedded` of units of `form` (seed or table), whose parts the
# companion names after `prefix`: cut into parts, it makes them and sets
# split_var; else guard_var gets the companion's check that the tree still fits
# one unit (none with PART_SIZE 0).
function(_ambergel_tree_plan target embedded label dest stem namespace prefix links silent source_path
                             part_size form split_var guard_var)
  set(private "${links}/${namespace}")
  # A compressed tree's plan trains the dictionary that every part of it takes,
  # and its parts read that they are compressed from the plan; further arguments
  # are the plan's options too (--sources: `embedded` is a list of sources).
  set(plan_options ${ARGN})
  list(FIND silent --compress at)
  if(at GREATER -1)
    list(APPEND plan_options --compress zstd)
    foreach(_ RANGE 3)
      list(REMOVE_AT silent ${at})  # --compress zstd --dictionary FILE
    endforeach()
  endif()
  _ambergel_plan("${embedded}" ${part_size} "${private}" "${prefix}" parts planned "${form};${stem};${dest}"
                 ${plan_options})
  set(${split_var} FALSE PARENT_SCOPE)
  set(${guard_var} "" PARENT_SCOPE)
  if(parts GREATER 0)
    _ambergel_split(${target} "${embedded}" "${label}" "${dest}" "${stem}" "${namespace}" "${private}"
                    "${planned_numbers}" "${planned_stems}" "${planned_namespaces}" "${silent}" "${source_path}" ${form})
    set(${split_var} TRUE PARENT_SCOPE)
    return()
  elseif(parts LESS 0)
    # The aggregate's files: the unit's own writer makes them anew.
    file(REMOVE "${dest}/_${stem}.cpp")
    if(form STREQUAL "table")
      file(REMOVE "${dest}/_${stem}.hpp")
    endif()
  endif()
  if(part_size GREATER 0)
    set(${guard_var} --form ${form} --part-size ${part_size} "${private}.resize" PARENT_SCOPE)
  endif()
endfunction()

# The table form: the companion writes the unit of a file or a folder under its own
# name or NAME (a name that no build file can carry becomes one with "_"), so no
# links stand in for names. `names` is the list _ambergel_names gives.
function(_ambergel_table_unit target label source_path dest name names links options part_size)
  list(GET names 0 stem)
  list(GET names 1 namespace)
  list(GET names 2 prefix)
  list(GET names 4 code_stem)
  set(tool ambergel::deps unit ${options})
  if(name)
    list(APPEND tool --name "${name}")
  endif()
  _ambergel_claim("${dest}/_${stem}.cpp" "${namespace}" "${source_path}")
  set(code "${dest}/_${code_stem}.cpp")
  set(guard)
  if(IS_DIRECTORY "${source_path}")
    _ambergel_tree_plan(${target} "${source_path}" "${label}" "${dest}" "${stem}" "${namespace}" "${prefix}"
                        "${links}" "${options}" "${source_path}" ${part_size} table split guard)
    if(split)
      file(REMOVE "${code}")
      return()
    endif()
  endif()
  # The data compiles at its cheapest, the restore and find() at the target's flags.
  _ambergel_claim_file("${code}" "${source_path}")
  cmake_path(GET code FILENAME code_name)
  list(APPEND tool --code "${code_name}")
  _ambergel_rules("${source_path}" "${label}" "${dest}" "${stem}" "${links}/${namespace}" "${tool}" "${guard}" check
                  "${code}")
  _ambergel_attach(${target} "${dest}/_${stem}.cpp;${code}" "${dest}/_${stem}.hpp" "${dest}" "${namespace}"
                   "${check}" "${code}")
endfunction()

function(ambergel_add_unit target source)
  # Where the unit goes and who sees its header; the rest is _ambergel_add's.
  cmake_parse_arguments(PARSE_ARGV 2 arg "PUBLIC;PRIVATE;INTERFACE" "DESTINATION" "")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ambergel_add_unit: ${target} is not a target")
  endif()
  set(scope)
  foreach(word PUBLIC PRIVATE INTERFACE)
    if(arg_${word})
      list(APPEND scope ${word})
    endif()
  endforeach()
  list(LENGTH scope scopes)
  if(scopes GREATER 1)
    message(FATAL_ERROR "ambergel_add_unit: give one of PUBLIC, PRIVATE and INTERFACE, not ${scope}")
  endif()
  set(dest "${CMAKE_CURRENT_BINARY_DIR}/ambergel/${target}")
  if(arg_DESTINATION)
    cmake_path(ABSOLUTE_PATH arg_DESTINATION BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE dest)
  endif()
  _ambergel_add(${target} "${source}" "${dest}" ${arg_UNPARSED_ARGUMENTS})
  # The unit compiles in the target, which reads its header privately; PUBLIC
  # and INTERFACE give the header's folder and C++17 to what links it too.
  if(scope MATCHES "PUBLIC|INTERFACE")
    target_include_directories(${target} INTERFACE "$<BUILD_INTERFACE:${dest}>")
    target_compile_features(${target} INTERFACE cxx_std_17)
  endif()
endfunction()

# COMPRESS zstd (the codec checked by the caller): the companion's options for a
# unit whose private files start with `private`, appended to options_var, and
# the decoder linked to `target`. The dictionary stands beside the plan: a tree
# that may be cut into parts (a part_size above 0) has it trained by its plan at
# each configure; one unit, by the first build after each configure, which
# keeps it until the next.
function(_ambergel_compress target codec private part_size options_var)
  find_package(zstd 1.4 CONFIG QUIET)
  if(NOT TARGET zstd::libzstd_shared)
    message(FATAL_ERROR "ambergel_add_unit: COMPRESS zstd needs zstd's CMake package (libzstd-dev), "
                        "or zstd_DIR set to it")
  endif()
  target_link_libraries(${target} PRIVATE zstd::libzstd_shared)
  if(part_size EQUAL 0)
    file(REMOVE "${private}.plan.dict")
  endif()
  set(${options_var} ${${options_var}} --compress zstd --dictionary "${private}.plan.dict" PARENT_SCOPE)
endfunction()

# The part size of a unit of `form`, checked: the one given after out_var
# (PART_SIZE), or the form's default where none is.
function(_ambergel_part_size form out_var)
  set(part_size "${AMBERGEL_PART_SIZE}")
  if(form STREQUAL "table")
    set(part_size "${AMBERGEL_TABLE_PART_SIZE}")
  endif()
  if(ARGC GREATER 2)
    set(part_size "${ARGV2}")
  endif()
  # CMake's math is 64-bit: a part size past a billion would wrap in the plan's bounds.
  string(REGEX REPLACE "^0+([0-9])" "\\1" part_size "${part_size}")
  string(LENGTH "${part_size}" digits)
  if(NOT part_size MATCHES "^[0-9]+$" OR digits GREATER 10 OR part_size GREATER 1000000000)
    message(FATAL_ERROR "ambergel_add_unit: PART_SIZE \"${part_size}\" must be a whole number from 0 to "
                        "1000000000 (0: one unit whatever the size)")
  endif()
  set(${out_var} ${part_size} PARENT_SCOPE)
endfunction()

# The unit of `source` in `target`, written into `dest`; the rest of the
# arguments are ambergel_add_unit's.
function(_ambergel_add target source dest)
  cmake_parse_arguments(PARSE_ARGV 3 arg "VERBOSE" "NAME;PART_SIZE;FORMAT;RESTORE;COMPRESS" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_unit: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()

  set(format "${AMBERGEL_FORMAT}")
  if(DEFINED arg_FORMAT)
    set(format "${arg_FORMAT}")
  endif()
  if(NOT format MATCHES "^(table|seed)$")
    message(FATAL_ERROR "ambergel_add_unit: FORMAT \"${format}\" must be table or seed")
  endif()

  if(DEFINED arg_PART_SIZE)
    _ambergel_part_size(${format} part_size "${arg_PART_SIZE}")
  else()
    _ambergel_part_size(${format} part_size)
  endif()

  _ambergel_source_path("${source}" source_path)
  if(NOT EXISTS "${source_path}")
    message(FATAL_ERROR "ambergel_add_unit: source does not exist: ${source_path}")
  endif()
  _ambergel_check_paths("${source_path}" "${dest}")

  # Bytes that no build file can carry in the name of a generated file: ";" splits
  # a CMake list, "#" is refused in an output, ":" and "\" break Make rules.
  set(unsafe "[;#:\\\\]")

  # The unit's names are the companion's (names_stem, names_namespace, ..., and
  # the list of them all, names, which the functions below are given): of the
  # source's stem, or of NAME.
  set(name "${arg_NAME}")
  if(DEFINED arg_NAME)
    _ambergel_names("${source_path}" NAME "${name}" names)
  else()
    _ambergel_names("${source_path}" "" "" names)
  endif()
  set(stem "${names_stem}")
  # A name that no build file can carry: a folder (or, in the table form, a
  # file) is embedded under the name with "_" for each of those bytes.
  if(NOT name AND stem MATCHES "${unsafe}")
    string(REGEX REPLACE "${unsafe}" "_" name "${stem}")
    if(NOT IS_DIRECTORY "${source_path}" AND NOT format STREQUAL "table")
      message(FATAL_ERROR "ambergel_add_unit: ${source_path}: a unit file cannot be named after a file whose "
                          "name holds ; # : or \\; name the unit with NAME, for example NAME ${name}")
    endif()
    message(STATUS "ambergel_add_unit: ${source_path} is embedded as ${name} (_${name}.hpp)")
    if(format STREQUAL "table")
      _ambergel_names("${source_path}" NAME "${name}" names)  # the companion's unit takes it as a NAME
    else()
      _ambergel_names("${source_path}" STEM "${name}" names)
    endif()
  endif()
  set(silent -s)
  if(arg_VERBOSE)
    set(silent)
  endif()
  # RESTORE OFF: a memory-only table unit, in one piece (a tree's parts share
  # their aggregate's restore).
  set(restore ON)
  if(DEFINED arg_RESTORE)
    set(restore "${arg_RESTORE}")
  endif()
  set(unit_options ${silent})
  if(NOT restore)
    if(NOT format STREQUAL "table")
      message(FATAL_ERROR "ambergel_add_unit: RESTORE OFF makes a table unit; give FORMAT table")
    endif()
    list(APPEND unit_options --no-restore)
    set(part_size 0)
  endif()
  if(DEFINED arg_COMPRESS)
    if(NOT arg_COMPRESS STREQUAL "zstd")
      message(FATAL_ERROR "ambergel_add_unit: COMPRESS \"${arg_COMPRESS}\" is not a codec; give COMPRESS zstd")
    endif()
    if(NOT format STREQUAL "table" OR NOT restore)
      message(FATAL_ERROR "ambergel_add_unit: COMPRESS makes a table unit with its restore; give FORMAT table")
    endif()
    _ambergel_compress(${target} "${arg_COMPRESS}" "${CMAKE_CURRENT_BINARY_DIR}/.ambergel/${names_namespace}"
                       ${part_size} unit_options)
  endif()

  # What the tool embeds: the source itself, or, where the unit takes another
  # name than the source's, a link of that name below the private folder.
  set(links "${CMAKE_CURRENT_BINARY_DIR}/.ambergel")
  if(format STREQUAL "table")
    _ambergel_table_unit(${target} "${source}" "${source_path}" "${dest}" "${name}" "${names}" "${links}" "${unit_options}"
                         ${part_size})
    return()
  endif()

  set(embedded "${source_path}")
  set(tool ambergel::ambergel ${silent})
  if(name AND IS_DIRECTORY "${source_path}")
    # The tool's own unit of a folder under another name, which the companion
    # writes byte for byte as the tool would for a folder of that name.
    set(stem "${name}")
    set(tool ambergel::deps seed ${silent} "${name}")
    file(REMOVE_RECURSE "${links}/dirs/${name}")  # the link an older release named the folder by
  elseif(name)
    _ambergel_file_under_name(${target} "${source}" "${source_path}" "${dest}" "${name}" "${names}" "${links}"
                              "${silent}")
    return()
  endif()

  set(namespace "${names_namespace}")
  _ambergel_claim("${dest}/_${stem}.cpp" "${namespace}" "${source_path}")
  file(REMOVE "${dest}/_${names_code}.cpp")  # a table unit's, before a switch of FORMAT
  set(guard)
  if(IS_DIRECTORY "${embedded}")
    _ambergel_tree_plan(${target} "${embedded}" "${source}" "${dest}" "${stem}" "${namespace}" "${names_parts}"
                        "${links}" "${silent}" "${source_path}" ${part_size} seed split guard)
    if(split)
      return()
    endif()
  endif()
  _ambergel_rules("${embedded}" "${source}" "${dest}" "${stem}" "${links}/${namespace}" "${tool}" "${guard}" check)
  _ambergel_attach(${target} "${dest}/_${stem}.cpp" "${dest}/_${stem}.hpp" "${dest}" "${namespace}" "${check}")
endfunction()
