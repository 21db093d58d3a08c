# ambergel_add_unit(<target> <source> [DESTINATION <dir>] [NAME <name>] [PART_SIZE <n>]
#                   [FORMAT table|seed] [VERBOSE])
#
# Embeds <source> (a file or a folder; relative to CMAKE_CURRENT_SOURCE_DIR) into
# <target>: runs ambergel at build time into <dir> (by default a folder below
# CMAKE_CURRENT_BINARY_DIR), adds the unit's .cpp to <target> and <dir> to its
# include directories. NAME names the unit (_<name>.hpp, recreate_<name>) in place
# of the source's stem; a file is still restored under its own name. VERBOSE
# keeps the tool's report line. <target> may be defined in any directory.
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

# Whether the build tool reads the times of a rule's outputs again after it ran
# (Ninja's restat): one rule then writes all of a unit's files.
function(_ambergel_ninja_route out_var)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The form of a unit: one table of files with string-literal bytes, or the seed
# form (the plain tool's own units, a restore block and a byte array a file).
set(AMBERGEL_FORMAT table CACHE STRING "The form of the units that ambergel_add_unit makes: table or seed")
set_property(CACHE AMBERGEL_FORMAT PROPERTY STRINGS table seed)

# The cost of a part, by default: about 100 files of up to 7 KiB in seed units,
# about 4,000 files or 4 MiB in table units.
set(AMBERGEL_PART_SIZE 100 CACHE STRING "The compile cost of one part of a big tree of seed units (0: never split)")
set(AMBERGEL_TABLE_PART_SIZE 4096 CACHE STRING
    "The compile cost of one part of a big tree of table units (a file costs 1 + its size in KiB; 0: never split)")

# The step that checks a tree on every build: `command` (the companion's, which
# rewrites each of `stamps` only where what it stands for changed) in a target of
# its own, whose name goes to out_var. The rules that embed the tree depend on the
# stamps alone; the build tool reads their times again once the step ran (Ninja's
# restat, Make's look at a prerequisite), so an unchanged tree runs nothing else.
function(_ambergel_check_step private label command out_var)
  string(MD5 id "${private}")
  string(SUBSTRING "${id}" 0 12 id)
  add_custom_target(ambergel_check_${id}
    ${command}
    BYPRODUCTS ${ARGN}
    COMMENT "Checking ${label} for changes"
    VERBATIM)
  set(${out_var} ambergel_check_${id} PARENT_SCOPE)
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

# Claims a unit file for one source, project-wide.
function(_ambergel_claim_file unit source_path)
  get_property(writer GLOBAL PROPERTY "_AMBERGEL_UNIT_${unit}")
  if(writer)
    message(FATAL_ERROR "ambergel_add_unit: ${unit} is already generated for another source (${writer}) and "
                        "would be for ${source_path}; give one of the two a name of its own with NAME")
  endif()
  set_property(GLOBAL PROPERTY "_AMBERGEL_UNIT_${unit}" "${source_path}")
endfunction()

# Claims a unit file and a namespace for one source, project-wide: two units of
# one namespace define the same symbols (a link error in one program, or, across
# libraries, one unit silently restoring the other's data).
function(_ambergel_claim unit namespace source_path)
  _ambergel_claim_file("${unit}" "${source_path}")
  get_property(owner GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}")
  if(owner)
    message(FATAL_ERROR "ambergel_add_unit: ${source_path} and ${owner} both give the namespace "
                        "${namespace}; give one of the two a name of its own with NAME")
  endif()
  set_property(GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}" "${source_path}")
endfunction()

# The companion as the configure runs it: the imported one (an installed
# package), or, where this project builds it (add_subdirectory, FetchContent), a
# copy built now from the same sources below the build folder, once a configure.
# It plans the trees and names the units, so that no rule of either lives here.
function(_ambergel_companion_now out_var)
  get_property(known GLOBAL PROPERTY _AMBERGEL_COMPANION_NOW)
  if(known)
    set(${out_var} "${known}" PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ambergel::deps)
    message(FATAL_ERROR "ambergel_add_unit: the companion ambergel::deps is not known here; "
                        "find_package(ambergel) or add_subdirectory the ambergel sources first")
  endif()
  get_target_property(real ambergel::deps ALIASED_TARGET)
  if(NOT real)
    set(real ambergel::deps)
  endif()
  get_target_property(imported ${real} IMPORTED)
  if(imported)
    get_target_property(location ${real} IMPORTED_LOCATION)
    get_target_property(configs ${real} IMPORTED_CONFIGURATIONS)
    foreach(config IN LISTS configs)
      if(NOT location)
        get_target_property(location ${real} IMPORTED_LOCATION_${config})
      endif()
    endforeach()
    if(NOT location OR NOT EXISTS "${location}")
      message(FATAL_ERROR "ambergel_add_unit: the companion ambergel::deps is missing: ${location}")
    endif()
  else()
    get_target_property(sources ${real} SOURCE_DIR)
    set(host "${CMAKE_BINARY_DIR}/_ambergel_host")
    message(STATUS "ambergel_add_unit: building the companion for the configure in ${host}")
    set(generator_args -G "${CMAKE_GENERATOR}")
    if(CMAKE_MAKE_PROGRAM)
      list(APPEND generator_args "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
    endif()
    set(status 0)
    if(NOT EXISTS "${host}/cmake_install.cmake")  # once generated, its build configures itself again as it must
      execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${sources}" -B "${host}" ${generator_args} -DCMAKE_BUILD_TYPE=Release
                "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}" -DAMBERGEL_TESTS=OFF -DAMBERGEL_INSTALL=OFF
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    endif()
    if(status EQUAL 0)
      execute_process(COMMAND "${CMAKE_COMMAND}" --build "${host}" --target ambergel_deps --config Release --parallel
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    endif()
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "ambergel_add_unit: cannot build the companion in ${host}:\n${out}")
    endif()
    set(location "${host}/ambergel-deps${CMAKE_EXECUTABLE_SUFFIX}")
    if(NOT EXISTS "${location}")
      set(location "${host}/Release/ambergel-deps${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
  endif()
  set_property(GLOBAL PROPERTY _AMBERGEL_COMPANION_NOW "${location}")
  set(${out_var} "${location}" PARENT_SCOPE)
endfunction()

# The names the companion gives the unit of `source`, of the stem it takes from
# it, or (`how` NAME or STEM) of `name`, checked as a NAME is or taken as it is:
# sets <prefix>_stem, _namespace, _parts (the parts' prefix), _part_namespace (a
# part's, less its number) and _code (the stem of its code apart from its data),
# and <prefix> to the list of those five, for functions that take them all.
function(_ambergel_names source how name prefix)
  _ambergel_companion_now(companion)
  set(option)
  if(how STREQUAL "NAME")
    set(option --name "${name}")
  elseif(how STREQUAL "STEM")
    set(option --stem "${name}")
  endif()
  execute_process(COMMAND "${companion}" names "${source}" ${option}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REGEX REPLACE "^ambergel-deps: " "" err "${err}")
    string(STRIP "${err}" err)
    if(how STREQUAL "NAME")
      message(FATAL_ERROR "ambergel_add_unit: NAME \"${name}\": ${err}")
    endif()
    message(FATAL_ERROR "ambergel_add_unit: ${source}: ${err}")
  endif()
  set(all)
  foreach(key stem namespace parts part-namespace code)
    string(REGEX MATCH "(^|\n)${key} ([^\n]*)" line "${out}")
    string(REPLACE "-" "_" var "${key}")
    set(${prefix}_${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    list(APPEND all "${CMAKE_MATCH_2}")
  endforeach()
  set(${prefix} "${all}" PARENT_SCOPE)
endfunction()

# Has the companion plan the tree at `tree`: whether it stays one unit, and if
# not, the plan of its parts in <private>.plan (ranges of paths and a part for
# each big file), which the build's sort follows. parts_var gets the number of
# parts, 0 for one unit, -1 for one unit where the last configure made parts;
# order_var the parts in the order their compiles should start. The plan also
# names the tree's aggregate (`aggregate`: the form, its stem and folder), which
# the sort writes. The build asks for a configure (through <private>.resize)
# when the tree outgrows its plan.
function(_ambergel_plan tree part_size private prefix parts_var order_var aggregate)
  set(plan "${private}.plan")
  set(resize "${private}.resize")
  if(part_size EQUAL 0)
    file(REMOVE "${plan}")
    set(${parts_var} 0 PARENT_SCOPE)
    return()
  endif()
  list(GET aggregate 0 form)
  list(GET aggregate 1 aggregate_stem)
  list(GET aggregate 2 aggregate_dest)
  _ambergel_companion_now(companion)
  set(had_plan FALSE)
  if(EXISTS "${plan}")
    set(had_plan TRUE)
  endif()
  execute_process(COMMAND "${companion}" plan ${form} ${part_size} "${tree}" "${plan}" "${resize}" "${prefix}"
                          "${aggregate_stem}" "${aggregate_dest}"
                  OUTPUT_VARIABLE order RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ambergel_add_unit: cannot plan ${tree}: ${err}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${resize}")
  string(STRIP "${order}" order)
  string(REPLACE " " ";" order "${order}")
  list(LENGTH order n)
  if(n EQUAL 0)
    if(had_plan)
      set(${parts_var} -1 PARENT_SCOPE)  # the aggregate stands where the unit goes
    else()
      set(${parts_var} 0 PARENT_SCOPE)
    endif()
    return()
  endif()
  # A plan removed by hand is written again by the configure its absence asks for.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${plan}")
  set(${parts_var} ${n} PARENT_SCOPE)
  set(${order_var} "${order}" PARENT_SCOPE)
endfunction()

# What the rule that runs `program` on `embedded` depends on, into out_var: the
# program; the file (through a link of a plain name below `private` where its
# path holds ";", which no build file can depend on), or, for a tree, the
# companion, whose check stamps it.
function(_ambergel_rule_depends embedded program private out_var)
  set(depends "$<TARGET_FILE:${program}>")
  if(IS_DIRECTORY "${embedded}")
    list(APPEND depends "$<TARGET_FILE:ambergel::deps>")
    list(REMOVE_DUPLICATES depends)
  elseif(embedded MATCHES ";")
    set(link "${private}.source")
    if(NOT IS_SYMLINK "${link}")
      file(CREATE_LINK "${embedded}" "${link}" SYMBOLIC)
    else()
      file(READ_SYMLINK "${link}" current)
      if(NOT current STREQUAL embedded)
        file(REMOVE "${link}")
        file(CREATE_LINK "${embedded}" "${link}" SYMBOLIC)
      endif()
    endif()
    list(APPEND depends "${link}")
  else()
    list(APPEND depends "${embedded}")
  endif()
  set(${out_var} "${depends}" PARENT_SCOPE)
endfunction()

# The rules that run the tool on `embedded` (a file or a folder) into `dest`; sets
# check_var to the targets that must run before them, or to nothing.
# A tree's rules may be given `guard`, the companion's "--part-size <n> <file>".
# A further argument is a third file the tool writes, the unit's code apart from
# its data, which changes only with the unit's names.
function(_ambergel_rules embedded label dest stem private tool guard check_var)
  set(code "${ARGN}")
  set(header "${dest}/_${stem}.hpp")
  set(unit "${dest}/_${stem}.cpp")
  # `tool` is the program and its options, before the source and the folder; a
  # ";" in a path would split the command's list.
  string(REPLACE ";" "$<SEMICOLON>" source_arg "${embedded}")
  set(run_tool COMMAND ${tool} "${source_arg}" "${dest}")
  list(GET tool 0 program)
  _ambergel_rule_depends("${embedded}" ${program} "${private}" depends)
  set(before)
  set(check)
  if(IS_DIRECTORY "${embedded}")
    set(command COMMAND ambergel::deps stamp ${guard} "${private}.stamp" "${source_arg}")
    _ambergel_check_step("${private}" "${label}" "${command}" check "${private}.stamp")
    list(APPEND before ${check})
    list(APPEND depends "${private}.stamp")
  endif()
  _ambergel_ninja_route(ninja)
  if(ninja)
    # Ninja restats the outputs: a file the tool left untouched prunes the
    # compiles behind it, and a missing one reruns the tool.
    add_custom_command(
      OUTPUT "${unit}" "${header}" ${code}
      ${run_tool}
      DEPENDS ${depends}
      COMMENT "Embedding ${label}"
      VERBATIM)
  else()
    _ambergel_make_rules("${label}" "${header}" "${unit}" "${private}" "${run_tool}" "${depends}" "${code}" header)
    list(APPEND before ${header})
    if(check)
      add_dependencies(${header} ${check})  # the stamp predates the run
    endif()
  endif()
  set(${check_var} ${before} PARENT_SCOPE)
endfunction()

# Make would touch a second output after every run, recompiling every file that
# includes the header. So the header has a rule of its own that runs only when it
# is missing; the source's rule runs the tool and then touches the source, which is
# the one file whose object must follow each change (a unit's code apart from its
# data goes with the header: it changes only with the names). The header's rule belongs to a
# target of its own (its name goes to header_target_var) that runs first: on a
# clean build its one run of the tool makes both files, so make then finds the
# source up to date, and two runs never write one folder at once (the touch would
# move the time of a file the other run is reading).
function(_ambergel_make_rules label header unit private run_tool depends code header_target_var)
  string(MD5 id "${private}")
  string(SUBSTRING "${id}" 0 12 id)
  add_custom_command(
    OUTPUT "${header}" ${code}
    ${run_tool}
    COMMENT "Embedding ${label}"
    VERBATIM)
  add_custom_target(ambergel_header_${id} DEPENDS "${header}")
  add_custom_command(
    OUTPUT "${unit}"
    ${run_tool}
    COMMAND "${CMAKE_COMMAND}" -E touch "${unit}"
    DEPENDS ${depends} "${header}"
    COMMENT "Embedding ${label}"
    VERBATIM)
  set(${header_target_var} ambergel_header_${id} PARENT_SCOPE)
endfunction()

# A tree cut into `parts` parts. The companion puts each file into a part as the
# plan says (a range of paths, so that a file added or removed changes one part
# and a folder renamed the parts it leaves and enters, or a part of its own for a
# big file) and keeps a list of each part's files, from which it writes that
# part's unit; a stamp per part changes only when that part's files did, so an
# edit rewrites one part and recompiles one part. The aggregate, which the sort
# writes, declares recreate_tree as a tree unit does and restores every part.
# `form` is seed or table: a table unit's parts share the aggregate's types.
# `order` is the parts in the order their compiles should start, as planned.
function(_ambergel_split target embedded label dest stem namespace private prefix part_namespace order silent
         source_path form)
  set(part_dir "${private}.parts")
  set(aggregate "${dest}/_${stem}.cpp" "${dest}/_${stem}.hpp")
  set(units "${dest}/_${stem}.cpp")
  set(headers "${dest}/_${stem}.hpp")
  set(stamps)
  set(lists)
  set(part_headers)
  list(LENGTH order parts)
  foreach(n IN LISTS order)
    set(part "${prefix}${n}")
    _ambergel_claim("${dest}/_${part}.cpp" "${part_namespace}${n}" "${source_path}")
    if(IS_DIRECTORY "${part_dir}/${part}")
      file(REMOVE_RECURSE "${part_dir}/${part}")  # a folder of links that an older release kept
    endif()
    list(APPEND units "${dest}/_${part}.cpp")
    list(APPEND headers "${dest}/_${part}.hpp")
    list(APPEND part_headers "${dest}/_${part}.hpp")
    list(APPEND stamps "${part_dir}/${part}.stamp")
    list(APPEND lists "${part_dir}/${part}.list")
  endforeach()
  message(STATUS "ambergel_add_unit: ${label} is cut into ${parts} parts")
  # The sort reads the tree itself, not the private link that names a seed tree.
  string(REPLACE ";" "$<SEMICOLON>" tree_arg "${source_path}")  # a ";" would split the command's list
  set(sort COMMAND ambergel::deps partition "${private}.plan" "${tree_arg}" "${part_dir}")
  string(MD5 id "${private}")
  string(SUBSTRING "${id}" 0 12 id)
  # The sort is the tree's check: it runs on every build, sees every file as it
  # stands, and rewrites only the stamps of parts whose files changed (and their
  # lists). Under Ninja the parts' headers are its outputs too (their text
  # depends on the names alone), so the aggregate compiles while the parts are
  # written.
  _ambergel_ninja_route(ninja)
  set(byproducts ${stamps} ${lists} ${aggregate})
  if(ninja)
    list(APPEND byproducts ${part_headers})
  endif()
  _ambergel_check_step("${private}" "${label}" "${sort}" check ${byproducts})
  set(checks ${check})
  set(part_args "${private}.plan" "${tree_arg}" "${part_dir}")
  foreach(n IN LISTS order)
    set(part "${prefix}${n}")
    set(comment "Embedding ${label}, part ${n} of ${parts}")
    set(run_part COMMAND ambergel::deps part ${silent} ${part_args} ${n})
    if(ninja)
      # A part's rule depends on its stamp alone, which the sort rewrites when the
      # part's files changed. A list gone or no longer the one its stamp names
      # has the companion sort the tree again first.
      add_custom_command(
        OUTPUT "${dest}/_${part}.cpp"
        ${run_part}
        DEPENDS "$<TARGET_FILE:ambergel::deps>" "${part_dir}/${part}.stamp"
        COMMENT "${comment}"
        VERBATIM)
    else()
      add_custom_command(OUTPUT "${dest}/_${part}.hpp" ${run_part} COMMENT "${comment}" VERBATIM)
      add_custom_command(
        OUTPUT "${dest}/_${part}.cpp"
        ${run_part}
        COMMAND "${CMAKE_COMMAND}" -E touch "${dest}/_${part}.cpp"
        DEPENDS "$<TARGET_FILE:ambergel::deps>" "${part_dir}/${part}.stamp" "${dest}/_${part}.hpp"
        COMMENT "${comment}"
        VERBATIM)
    endif()
  endforeach()
  if(NOT ninja)
    add_custom_target(ambergel_header_${id} DEPENDS ${part_headers})
    add_dependencies(ambergel_header_${id} ${check})
    list(APPEND checks ambergel_header_${id})
  endif()

  # The aggregate holds the restore and find() that span the parts, and no data.
  # Under Ninja it compiles in an object library of its own, at the target's own
  # settings, so that it waits for the check alone: a target's objects wait for
  # every rule of the target, the parts' too. Its object reaches the target's
  # link as a file the link reads, not through a dependency between targets, which
  # would have every rule of the target wait for that compile.
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(type ${target} TYPE)
  if(ninja AND target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    set(code ambergel_code_${id})
    add_library(${code} OBJECT EXCLUDE_FROM_ALL "${dest}/_${stem}.cpp" ${headers})  # built for the target's link
    _ambergel_code_settings(${target} ${code})
    target_include_directories(${code} PRIVATE "${dest}")
    add_dependencies(${code} ${check})
    list(REMOVE_ITEM units "${dest}/_${stem}.cpp")
    _ambergel_attach(${target} "${units}" "${headers}" "${dest}" "${namespace}" "${checks}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_OBJECTS:${code}>")
    target_link_options(${target} PRIVATE "$<TARGET_OBJECTS:${code}>")
  else()
    _ambergel_attach(${target} "${units}" "${headers}" "${dest}" "${namespace}" "${checks}" "${dest}/_${stem}.cpp")
  endif()
endfunction()

# Code of `target`'s that compiles in the object library `code`: with the same
# options, definitions, include folders and features (through generator
# expressions, so those the target gains later count too), and, as the target
# stands at the end of this folder's CMakeLists.txt, the same standard, position
# independence, visibility, runtime and tools around the compiler.
function(_ambergel_code_settings target code)
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_FEATURES)
    set_property(TARGET ${code} PROPERTY ${property} "$<TARGET_PROPERTY:${target},${property}>")
  endforeach()
  target_compile_features(${code} PRIVATE cxx_std_17)
  set_property(TARGET ${code} PROPERTY UNITY_BUILD OFF)
  # A deferred call reads its arguments when it runs: these are the values now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ambergel_copy_code_settings [[${target}]] [[${code}]])")
endfunction()

function(_ambergel_copy_code_settings target code)
  foreach(property CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS POSITION_INDEPENDENT_CODE
                   CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN MSVC_RUNTIME_LIBRARY INTERPROCEDURAL_OPTIMIZATION
                   CXX_COMPILER_LAUNCHER CXX_CLANG_TIDY CXX_CPPCHECK CXX_CPPLINT CXX_INCLUDE_WHAT_YOU_USE)
    get_target_property(value ${target} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${code} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    set_property(TARGET ${code} PROPERTY POSITION_INDEPENDENT_CODE ON)  # as the library's own objects
  endif()
endfunction()

# Adds the unit files to the target, which may live in another directory: the
# rules stay here, a custom target here makes them, and the target waits for it.
# `units` and `headers` may be lists (the parts of a tree). Units given after
# `checks` hold code and no data (a tree's aggregate): they compile at the
# target's own flags, the others at their cheapest.
function(_ambergel_attach target units headers dest namespace checks)
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_custom_target(ambergel_${namespace} DEPENDS ${units} ${headers})
    add_dependencies(${target} ambergel_${namespace})
    if(checks)
      add_dependencies(ambergel_${namespace} ${checks})
    endif()
    set_source_files_properties(${units} ${headers} TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON)
  elseif(checks)
    add_dependencies(${target} ${checks})
  endif()

  target_sources(${target} PRIVATE ${units} ${headers})
  target_compile_features(${target} PRIVATE cxx_std_17)  # std::filesystem
  target_include_directories(${target} PRIVATE "${dest}")
  set(data_units ${units})
  if(ARGN)
    list(REMOVE_ITEM data_units ${ARGN})
  endif()
  _ambergel_compile_flags(${target} "${data_units}")
endfunction()

# The unit compiles at its cheapest, whatever the target asks of its own code;
# options given per source come last on the command line, so these win.
function(_ambergel_compile_flags target units)
  set(gnu_like "$<CXX_COMPILER_ID:GNU,Clang,AppleClang>")
  set_property(SOURCE ${units} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
               "$<${gnu_like}:-O0>" "$<${gnu_like}:-fno-lto>" "$<${gnu_like}:-w>"
               "$<$<CXX_COMPILER_ID:MSVC>:/Od>")
  set_property(SOURCE ${units} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(SOURCE ${units} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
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

# Removes what parts from `parts` on (all parts for 0 or less) left behind: their
# unit files in `dest`, and their folders, stamps and depfiles in `part_dir`. A
# part's names are this tree's own (its namespace is claimed), so nothing else
# matches them.
function(_ambergel_remove_stale_parts dest part_dir prefix parts)
  file(GLOB stale "${dest}/_${prefix}[0-9]*" "${part_dir}/${prefix}[0-9]*")
  foreach(path IN LISTS stale)
    cmake_path(GET path FILENAME name)
    if(name MATCHES "^_?${prefix}([0-9]+)([.].*)?$" AND CMAKE_MATCH_1 GREATER_EQUAL parts)
      file(REMOVE_RECURSE "${path}")
    endif()
  endforeach()
endfunction()

# Plans the tree `embedded` of units of `form` (seed or table), whose parts would
# be the units <prefix><n> of namespace <part_namespace><n>: cut into parts, it
# makes them and sets split_var; else guard_var gets the companion's check that
# the tree still fits one unit (none with PART_SIZE 0).
function(_ambergel_tree_plan target embedded label dest stem namespace prefix part_namespace links silent source_path
                             part_size form split_var guard_var)
  set(private "${links}/${namespace}")
  _ambergel_plan("${embedded}" ${part_size} "${private}" "${prefix}" parts order "${form};${stem};${dest}")
  _ambergel_remove_stale_parts("${dest}" "${private}.parts" "${prefix}" ${parts})
  set(${split_var} FALSE PARENT_SCOPE)
  set(${guard_var} "" PARENT_SCOPE)
  if(parts GREATER 0)
    _ambergel_split(${target} "${embedded}" "${label}" "${dest}" "${stem}" "${namespace}" "${private}" "${prefix}"
                    "${part_namespace}" "${order}" "${silent}" "${source_path}" ${form})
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
function(_ambergel_table_unit target label source_path dest name names links silent part_size)
  list(GET names 0 stem)
  list(GET names 1 namespace)
  list(GET names 2 prefix)
  list(GET names 3 part_namespace)
  list(GET names 4 code_stem)
  set(tool ambergel::deps unit ${silent})
  if(name)
    list(APPEND tool --name "${name}")
  endif()
  _ambergel_claim("${dest}/_${stem}.cpp" "${namespace}" "${source_path}")
  set(code "${dest}/_${code_stem}.cpp")
  set(guard)
  if(IS_DIRECTORY "${source_path}")
    _ambergel_tree_plan(${target} "${source_path}" "${label}" "${dest}" "${stem}" "${namespace}" "${prefix}"
                        "${part_namespace}" "${links}" "${silent}" "${source_path}" ${part_size} table split guard)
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
  cmake_parse_arguments(PARSE_ARGV 2 arg "VERBOSE" "DESTINATION;NAME;PART_SIZE;FORMAT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ambergel_add_unit: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "ambergel_add_unit: ${target} is not a target")
  endif()

  set(format "${AMBERGEL_FORMAT}")
  if(DEFINED arg_FORMAT)
    set(format "${arg_FORMAT}")
  endif()
  if(NOT format MATCHES "^(table|seed)$")
    message(FATAL_ERROR "ambergel_add_unit: FORMAT \"${format}\" must be table or seed")
  endif()

  set(part_size "${AMBERGEL_PART_SIZE}")
  if(format STREQUAL "table")
    set(part_size "${AMBERGEL_TABLE_PART_SIZE}")
  endif()
  if(DEFINED arg_PART_SIZE)
    set(part_size "${arg_PART_SIZE}")
  endif()
  # CMake's math is 64-bit: a part size past a billion would wrap in the plan's bounds.
  string(REGEX REPLACE "^0+([0-9])" "\\1" part_size "${part_size}")
  string(LENGTH "${part_size}" digits)
  if(NOT part_size MATCHES "^[0-9]+$" OR digits GREATER 10 OR part_size GREATER 1000000000)
    message(FATAL_ERROR "ambergel_add_unit: PART_SIZE \"${part_size}\" must be a whole number from 0 to "
                        "1000000000 (0: one unit whatever the size)")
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

  # What the tool embeds: the source itself, or, where the unit takes another
  # name than the source's, a link of that name below the private folder.
  set(links "${CMAKE_CURRENT_BINARY_DIR}/.ambergel")
  if(format STREQUAL "table")
    _ambergel_table_unit(${target} "${source}" "${source_path}" "${dest}" "${name}" "${names}" "${links}" "${silent}"
                         ${part_size})
    return()
  endif()

  if(NOT name)
    set(embedded "${source_path}")
  elseif(IS_DIRECTORY "${source_path}")
    set(stem "${name}")
    set(embedded "${links}/dirs/${name}/${name}")
    _ambergel_link("${source_path}" "${embedded}")
  else()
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
                        "${names_part_namespace}" "${links}" "${silent}"
                        "${source_path}" ${part_size} seed split guard)
    if(split)
      return()
    endif()
  endif()
  _ambergel_rules("${embedded}" "${source}" "${dest}" "${stem}" "${links}/${namespace}" "ambergel::ambergel;${silent}"
                  "${guard}" check)
  _ambergel_attach(${target} "${dest}/_${stem}.cpp" "${dest}/_${stem}.hpp" "${dest}" "${namespace}" "${check}")
endfunction()
