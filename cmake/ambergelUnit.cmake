# ambergel_add_unit(<target> <source> [DESTINATION <dir>] [VERBOSE])
#
# Embeds <source> (a file or a folder; relative to CMAKE_CURRENT_SOURCE_DIR) into
# <target>: runs ambergel at build time into <dir> (by default a folder below
# CMAKE_CURRENT_BINARY_DIR), adds the unit's .cpp to <target> and <dir> to its
# include directories. VERBOSE keeps the tool's report line.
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

  # CMake refuses any custom-command output whose path holds a "#".
  foreach(folder IN ITEMS "${CMAKE_CURRENT_BINARY_DIR}" "${dest}")
    if(folder MATCHES "#")
      message(FATAL_ERROR "ambergel_add_unit: ${folder} holds a \"#\", which CMake does not allow in the "
                          "path of a generated file; use a build folder and DESTINATION without one")
    endif()
  endforeach()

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

  # Two units of one namespace define the same symbols: a link error in one
  # program, or, across libraries, one unit silently restoring the other's data.
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" namespace "recreate_${stem}")
  get_property(owner GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}")
  if(owner)
    message(FATAL_ERROR "ambergel_add_unit: ${source_path} and ${owner} both give the namespace "
                        "${namespace}; rename one of the two sources")
  endif()
  set_property(GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}" "${source_path}")

  set(silent -s)
  if(arg_VERBOSE)
    set(silent)
  endif()
  set(run_tool COMMAND ambergel::ambergel ${silent} "${source_path}" "${dest}")
  set(depends "$<TARGET_FILE:ambergel::ambergel>")
  # Private files go below the current binary folder, under plain names, so that the
  # depfile can always spell them relative to it.
  set(private_rel ".ambergel/${namespace}")
  set(private "${CMAKE_CURRENT_BINARY_DIR}/${private_rel}")
  if(IS_DIRECTORY "${source_path}")
    list(APPEND depends "$<TARGET_FILE:ambergel::deps>")
  else()
    list(APPEND depends "${source_path}")
  endif()

  # CMake writes the path of a transformed depfile into build.ninja unescaped, so a
  # build folder whose path holds "$" takes the stamp route as Make does.
  if(CMAKE_GENERATOR MATCHES "Ninja" AND NOT CMAKE_BINARY_DIR MATCHES "[$]")
    # The companion's depfile lists the tree as the tool walks it, folders included
    # (a folder's time changes when an entry is added or removed in it). Ninja
    # restats the outputs of a custom command: a file the tool left untouched
    # prunes the compiles behind it, and a missing one reruns the tool.
    # A tree's rule has a plain-named stamp as its first output, the depfile's
    # target, since CMake's transform would misspell a unit name holding "$" or "#".
    set(outputs "${unit}" "${header}")
    set(track)
    if(IS_DIRECTORY "${source_path}")
      set(outputs "${private}.stamp" ${outputs})
      set(track COMMAND ambergel::deps depfile "${private_rel}.d" "${private_rel}.stamp" "${private_rel}.links"
                        "${source_path}"
                COMMAND "${CMAKE_COMMAND}" -E touch "${private_rel}.stamp"
                DEPFILE "${private}.d")
    endif()
    add_custom_command(
      OUTPUT ${outputs}
      ${run_tool} ${track}
      DEPENDS ${depends}
      COMMENT "Embedding ${source}"
      VERBATIM)
  else()
    # Make would touch a second output after every run, recompiling every file
    # that includes the header. So the header has a rule of its own that runs only
    # when it is missing; the source's rule runs the tool and then touches the
    # source, which is the one file whose object must follow each change.
    add_custom_command(
      OUTPUT "${header}"
      ${run_tool}
      COMMENT "Embedding ${source}"
      VERBATIM)
    if(IS_DIRECTORY "${source_path}")
      # A tree is watched through a stamp that the companion rewrites, on every
      # build, only when a name, size or time in the tree changed; make looks at
      # the stamp's time after its rule ran, so an unchanged tree runs nothing else.
      set_property(SOURCE "${private}.check" TARGET_DIRECTORY ${target} PROPERTY SYMBOLIC ON)
      add_custom_command(
        OUTPUT "${private}.check"
        COMMAND ambergel::deps stamp "${private}.stamp" "${source_path}"
        COMMENT "Checking ${source} for changes"
        VERBATIM)
      add_custom_command(
        OUTPUT "${private}.stamp"
        DEPENDS "${private}.check"
        COMMAND "${CMAKE_COMMAND}" -E true
        COMMENT ""
        VERBATIM)
      list(APPEND depends "${private}.stamp")
    endif()
    add_custom_command(
      OUTPUT "${unit}"
      ${run_tool}
      COMMAND "${CMAKE_COMMAND}" -E touch "${unit}"
      DEPENDS ${depends} "${header}"
      COMMENT "Embedding ${source}"
      VERBATIM)
  endif()

  target_sources(${target} PRIVATE "${unit}" "${header}")
  target_compile_features(${target} PRIVATE cxx_std_17)  # std::filesystem
  target_include_directories(${target} PRIVATE "${dest}")
  # The unit compiles at its cheapest, whatever the target asks of its own code;
  # options given per source come last on the command line, so these win.
  set(gnu_like "$<CXX_COMPILER_ID:GNU,Clang,AppleClang>")
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
               "$<${gnu_like}:-O0>" "$<${gnu_like}:-fno-lto>" "$<${gnu_like}:-w>"
               "$<$<CXX_COMPILER_ID:MSVC>:/Od>")
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(SOURCE "${unit}" TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
endfunction()
