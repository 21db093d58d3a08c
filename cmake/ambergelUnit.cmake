# ambergel_add_unit(<target> <source> [DESTINATION <dir>] [NAME <name>] [VERBOSE])
#
# Embeds <source> (a file or a folder; relative to CMAKE_CURRENT_SOURCE_DIR) into
# <target>: runs ambergel at build time into <dir> (by default a folder below
# CMAKE_CURRENT_BINARY_DIR), adds the unit's .cpp to <target> and <dir> to its
# include directories. NAME names the unit (_<name>.hpp, recreate_<name>) in place
# of the source's stem; a file is still restored under its own name. VERBOSE
# keeps the tool's report line. <target> may be defined in any directory.
#
# The unit is made again when the tool changes, when the file changes and, for a
# folder, when any file below it is edited, added or removed (a depfile written by
# the companion ambergel-deps lists the tree; names a depfile cannot spell are
# reached through links). The tool leaves a unit file whose text is unchanged
# untouched, so only what really changed recompiles. The unit's .cpp compiles
# without optimization, LTO, warnings, unity batching or precompiled headers,
# whatever the target's flags: it holds data and I/O-bound restore code.

# The function's own commands rely on depfiles read relative to the current binary
# folder, whatever policy level the calling project asks for; a function keeps the
# policies in force where it is defined, and include() scopes this setting.
cmake_policy(SET CMP0116 NEW)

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

# The tool's namespace rule: "recreate_" and the stem, every byte that is not an
# ASCII letter or digit made "_".
function(_ambergel_unit_namespace stem out_var)
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" namespace "recreate_${stem}")
  set(${out_var} "${namespace}" PARENT_SCOPE)
endfunction()

# The source as the function hands it to the tool: absolute, normalized, without
# trailing slashes.
function(_ambergel_source_path source out_var)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE source_path)
  string(REGEX REPLACE "(.)/+$" "\\1" source_path "${source_path}")
  set(${out_var} "${source_path}" PARENT_SCOPE)
endfunction()

# Refuses what would make a build that never settles or cannot be written.
function(_ambergel_check_paths source_path dest)
  foreach(folder IN ITEMS "${CMAKE_CURRENT_BINARY_DIR}" "${dest}")
    if(folder MATCHES "#")
      message(FATAL_ERROR "ambergel_add_unit: ${folder} holds a \"#\", which CMake does not allow in the "
                          "path of a generated file; use a build folder and DESTINATION without one")
    endif()
  endforeach()
  if(IS_DIRECTORY "${source_path}")
    foreach(inside IN ITEMS "${dest}" "${CMAKE_BINARY_DIR}")
      cmake_path(IS_PREFIX source_path "${inside}" NORMALIZE holds)
      if(holds)
        message(FATAL_ERROR "ambergel_add_unit: the folder ${source_path} holds ${inside}, where the build "
                            "writes; embed a folder that does not contain the build folder or DESTINATION")
      endif()
    endforeach()
  endif()
endfunction()

# Claims a unit file and a namespace for one source, project-wide: two units of
# one namespace define the same symbols (a link error in one program, or, across
# libraries, one unit silently restoring the other's data).
function(_ambergel_claim unit namespace source_path)
  get_property(taken GLOBAL PROPERTY _AMBERGEL_UNITS)
  if("${unit}" IN_LIST taken)
    message(FATAL_ERROR "ambergel_add_unit: ${unit} is already generated for another source; "
                        "give this one a name of its own with NAME")
  endif()
  set_property(GLOBAL APPEND PROPERTY _AMBERGEL_UNITS "${unit}")
  get_property(owner GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}")
  if(owner)
    message(FATAL_ERROR "ambergel_add_unit: ${source_path} and ${owner} both give the namespace "
                        "${namespace}; give one of the two a name of its own with NAME")
  endif()
  set_property(GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}" "${source_path}")
endfunction()

# The pieces every rule of a unit uses: its two files, the tool's command and what
# makes it rerun (the tool; the file, or the companion for a tree).
macro(_ambergel_rule_parts)
  set(header "${dest}/_${stem}.hpp")
  set(unit "${dest}/_${stem}.cpp")
  set(run_tool COMMAND ambergel::ambergel ${silent} "${embedded}" "${dest}")
  set(depends "$<TARGET_FILE:ambergel::ambergel>")
  if(IS_DIRECTORY "${embedded}")
    list(APPEND depends "$<TARGET_FILE:ambergel::deps>")
  else()
    list(APPEND depends "${embedded}")
  endif()
endmacro()

# The rules that run the tool on `embedded` (a file or a folder) into `dest`; sets
# check_var to a target that must run before them, or to nothing. CMake writes the
# path of a transformed depfile into build.ninja unescaped, so a build folder whose
# path holds "$" takes the stamp route as Make does.
function(_ambergel_rules embedded label dest stem private silent check_var)
  if(CMAKE_GENERATOR MATCHES "Ninja" AND NOT CMAKE_BINARY_DIR MATCHES "[$]")
    _ambergel_ninja_rules("${embedded}" "${label}" "${dest}" "${stem}" "${private}" "${silent}")
    set(${check_var} "" PARENT_SCOPE)
  else()
    _ambergel_make_rules("${embedded}" "${label}" "${dest}" "${stem}" "${private}" "${silent}" check)
    set(${check_var} "${check}" PARENT_SCOPE)
  endif()
endfunction()

# Ninja: the companion's depfile lists the tree as the tool walks it, folders
# included (a folder's time changes when an entry is added or removed in it). Ninja
# restats the outputs of a custom command: a file the tool left untouched prunes
# the compiles behind it, and a missing one reruns the tool. A tree's rule has a
# plain-named stamp as its first output, the depfile's target, since CMake's
# transform would misspell a unit name holding "$" or "#".
function(_ambergel_ninja_rules embedded label dest stem private silent)
  _ambergel_rule_parts()
  file(RELATIVE_PATH private_rel "${CMAKE_CURRENT_BINARY_DIR}" "${private}")
  set(outputs "${unit}" "${header}")
  set(track)
  if(IS_DIRECTORY "${embedded}")
    set(outputs "${private}.stamp" ${outputs})
    set(track COMMAND ambergel::deps depfile "${private_rel}.d" "${private_rel}.stamp" "${private_rel}.links"
                      "${embedded}"
              COMMAND "${CMAKE_COMMAND}" -E touch "${private_rel}.stamp"
              DEPFILE "${private}.d")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    ${run_tool} ${track}
    DEPENDS ${depends}
    COMMENT "Embedding ${label}"
    VERBATIM)
endfunction()

# Make would touch a second output after every run, recompiling every file that
# includes the header. So the header has a rule of its own that runs only when it
# is missing; the source's rule runs the tool and then touches the source, which is
# the one file whose object must follow each change. The header's rule belongs to a
# target of its own that runs first: on a clean build its one run of the tool makes
# both files, so make then finds the source up to date, and two runs never write
# one folder at once (the touch would move the time of a file the other run is
# reading). Sets check_var to the targets that must run before the unit's rule.
function(_ambergel_make_rules embedded label dest stem private silent check_var)
  _ambergel_rule_parts()
  string(MD5 id "${private}")
  string(SUBSTRING "${id}" 0 12 id)
  add_custom_command(
    OUTPUT "${header}"
    ${run_tool}
    COMMENT "Embedding ${label}"
    VERBATIM)
  add_custom_target(ambergel_header_${id} DEPENDS "${header}")
  set(before ambergel_header_${id})
  if(IS_DIRECTORY "${embedded}")
    # A tree is watched through a stamp that the companion rewrites, on every
    # build, only when a name, size or time in the tree changed; make looks at the
    # stamp's time after that, so an unchanged tree runs nothing else. The check
    # is a target of its own, so that it runs once a build, before the unit's rule.
    add_custom_target(ambergel_check_${id}
      COMMAND ambergel::deps stamp "${private}.stamp" "${embedded}"
      BYPRODUCTS "${private}.stamp"
      COMMENT "Checking ${label} for changes"
      VERBATIM)
    add_dependencies(ambergel_header_${id} ambergel_check_${id})  # the stamp predates the run
    list(APPEND before ambergel_check_${id})
    list(APPEND depends "${private}.stamp")
  endif()
  set(${check_var} ${before} PARENT_SCOPE)
  add_custom_command(
    OUTPUT "${unit}"
    ${run_tool}
    COMMAND "${CMAKE_COMMAND}" -E touch "${unit}"
    DEPENDS ${depends} "${header}"
    COMMENT "Embedding ${label}"
    VERBATIM)
endfunction()

# Adds the unit files to the target, which may live in another directory: the
# rules stay here, a custom target here makes them, and the target waits for it.
function(_ambergel_attach target unit header dest namespace checks)
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_custom_target(ambergel_${namespace} DEPENDS "${unit}" "${header}")
    add_dependencies(${target} ambergel_${namespace})
    if(checks)
      add_dependencies(ambergel_${namespace} ${checks})
    endif()
    set_source_files_properties("${unit}" "${header}" TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON)
  elseif(checks)
    add_dependencies(${target} ${checks})
  endif()

  target_sources(${target} PRIVATE "${unit}" "${header}")
  target_compile_features(${target} PRIVATE cxx_std_17)  # std::filesystem
  target_include_directories(${target} PRIVATE "${dest}")
  _ambergel_compile_flags(${target} "${unit}")
endfunction()

# The unit compiles at its cheapest, whatever the target asks of its own code;
# options given per source come last on the command line, so these win.
function(_ambergel_compile_flags target unit)
  set(gnu_like "$<CXX_COMPILER_ID:GNU,Clang,AppleClang>")
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
               "$<${gnu_like}:-O0>" "$<${gnu_like}:-fno-lto>" "$<${gnu_like}:-w>"
               "$<$<CXX_COMPILER_ID:MSVC>:/Od>")
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# A symbolic link `link` to `path`, made anew (with its folder emptied) only when
# it points elsewhere, so a reconfigure leaves the tree behind it as it was.
function(_ambergel_link path link)
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL path)
      return()
    endif()
  endif()
  cmake_path(GET link PARENT_PATH folder)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(CREATE_LINK "${path}" "${link}" SYMBOLIC)
endfunction()

# A file under another name: a private tree holding a link under the file's own
# name, embedded as the tree unit _ambergel_file_<name>, and a unit <name> whose
# recreate_file restores that tree.
function(_ambergel_file_under_name target label source_path dest name links silent)
  cmake_path(GET source_path FILENAME file_name)
  set(tree "${links}/files/ambergel_file_${name}")
  _ambergel_link("${source_path}" "${tree}/${file_name}")
  _ambergel_unit_namespace("ambergel_file_${name}" tree_namespace)
  _ambergel_claim("${dest}/_ambergel_file_${name}.cpp" "${tree_namespace}" "${source_path}")
  _ambergel_rules("${tree}" "${label}" "${dest}" "ambergel_file_${name}" "${links}/${tree_namespace}"
                  "${silent}" check)
  _ambergel_unit_namespace("${name}" namespace)
  file(CONFIGURE OUTPUT "${dest}/_${name}.hpp" @ONLY CONTENT [[#pragma once
#include <string>
namespace @namespace@ {
bool recreate_file(std::string destination_folder);
}
]])
  file(CONFIGURE OUTPUT "${dest}/_${name}.cpp" @ONLY CONTENT [[#include "_@name@.hpp"
#include "_ambergel_file_@name@.hpp"
namespace @namespace@ {
bool recreate_file(std::string destination_folder) {
    return @tree_namespace@::recreate_tree(destination_folder);
}
}
]])
  _ambergel_claim("${dest}/_${name}.cpp" "${namespace}" "${source_path}")
  _ambergel_attach(${target} "${dest}/_ambergel_file_${name}.cpp" "${dest}/_ambergel_file_${name}.hpp"
                   "${dest}" "${tree_namespace}" "${check}")
  target_sources(${target} PRIVATE "${dest}/_${name}.cpp" "${dest}/_${name}.hpp")
endfunction()

function(ambergel_add_unit target source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "VERBOSE" "DESTINATION;NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_unit: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ambergel_add_unit: ${target} is not a target")
  endif()
  if(DEFINED arg_NAME AND NOT arg_NAME MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.+-]*$")
    message(FATAL_ERROR "ambergel_add_unit: NAME \"${arg_NAME}\" must start with a letter, digit or _ and "
                        "hold only letters, digits and _ . + -")
  endif()

  _ambergel_source_path("${source}" source_path)
  if(NOT EXISTS "${source_path}")
    message(FATAL_ERROR "ambergel_add_unit: source does not exist: ${source_path}")
  endif()
  if(arg_DESTINATION)
    cmake_path(ABSOLUTE_PATH arg_DESTINATION BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE dest)
  else()
    set(dest "${CMAKE_CURRENT_BINARY_DIR}/ambergel/${target}")
  endif()
  _ambergel_check_paths("${source_path}" "${dest}")

  # Bytes that no build file can carry in the name of a generated file: ";" splits
  # a CMake list, "#" is refused in an output, ":" and "\" break Make rules.
  set(unsafe "[;#:\\\\]")

  # What the tool embeds: the source itself, or, where the unit takes another
  # name than the source's, a link of that name below the private folder.
  set(links "${CMAKE_CURRENT_BINARY_DIR}/.ambergel")
  _ambergel_unit_stem("${source_path}" stem)
  set(name "${arg_NAME}")
  if(NOT name AND stem MATCHES "${unsafe}")
    if(NOT IS_DIRECTORY "${source_path}")
      string(REGEX REPLACE "${unsafe}" "_" advice "${stem}")
      message(FATAL_ERROR "ambergel_add_unit: ${source_path}: a unit file cannot be named after a file whose "
                          "name holds ; # : or \\; name the unit with NAME, for example NAME ${advice}")
    endif()
    string(REGEX REPLACE "${unsafe}" "_" name "${stem}")
    message(STATUS "ambergel_add_unit: ${source_path} is embedded as ${name} (_${name}.hpp)")
  endif()
  set(silent -s)
  if(arg_VERBOSE)
    set(silent)
  endif()

  if(NOT name)
    set(embedded "${source_path}")
  elseif(IS_DIRECTORY "${source_path}")
    set(stem "${name}")
    set(embedded "${links}/dirs/${name}/${name}")
    _ambergel_link("${source_path}" "${embedded}")
  else()
    _ambergel_file_under_name(${target} "${source}" "${source_path}" "${dest}" "${name}" "${links}" "${silent}")
    return()
  endif()

  _ambergel_unit_namespace("${stem}" namespace)
  _ambergel_claim("${dest}/_${stem}.cpp" "${namespace}" "${source_path}")
  _ambergel_rules("${embedded}" "${source}" "${dest}" "${stem}" "${links}/${namespace}" "${silent}" check)
  _ambergel_attach(${target} "${dest}/_${stem}.cpp" "${dest}/_${stem}.hpp" "${dest}" "${namespace}" "${check}")
endfunction()
