# What the configure asks the companion ambergel-deps: the companion itself (the
# installed one, or a copy built now for the configure), a unit's names, and the
# plan of a tree that may be cut into parts.

# Builds the companion from the ambergel sources at `sources` with `compiler`, for
# the machine that runs the build, into _ambergel_host below the build folder, and
# sets out_var to the program; the tool ambergel beside it too where `tool` is set. The copy is configured with nothing of the target:
# no toolchain file, and none of CC, CXX or their flags from the environment. It
# is configured afresh when the compiler or the sources' version changes, and
# brought up to date, which costs nothing when it is, once a configure.
function(_ambergel_build_host sources compiler out_var tool)
  set(host "${CMAKE_BINARY_DIR}/_ambergel_host")
  file(STRINGS "${sources}/CMakeLists.txt" version REGEX "^project\\(ambergel VERSION" LIMIT_COUNT 1)
  file(REAL_PATH "${compiler}" compiler_path)
  set(key "${compiler_path}\n${sources}\n${version}\n${CMAKE_GENERATOR}\n")
  set(key_file "${host}/ambergel-host.key")
  set(old_key)
  if(EXISTS "${key_file}")
    file(READ "${key_file}" old_key)
  endif()
  set(clean_env "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS
                --unset=LDFLAGS --unset=CMAKE_TOOLCHAIN_FILE --unset=CMAKE_CXX_COMPILER_LAUNCHER)
  set(status 0)
  if(NOT old_key STREQUAL key)
    message(STATUS "ambergel: building the companion for this machine, with ${compiler}, in ${host}")
    file(REMOVE_RECURSE "${host}")
    set(generator_args -G "${CMAKE_GENERATOR}")
    if(CMAKE_MAKE_PROGRAM)
      list(APPEND generator_args "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
    endif()
    execute_process(
      COMMAND ${clean_env} "${CMAKE_COMMAND}" -S "${sources}" -B "${host}" ${generator_args}
              -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${compiler}" -DAMBERGEL_TESTS=OFF -DAMBERGEL_INSTALL=OFF
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  set(targets ambergel_deps)
  if(tool)
    list(APPEND targets ambergel)
  endif()
  if(status EQUAL 0)
    execute_process(COMMAND ${clean_env} "${CMAKE_COMMAND}" --build "${host}" --target ${targets} --config Release
                            --parallel
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ambergel: cannot build the companion with ${compiler} in ${host}:\n${out}")
  endif()
  file(WRITE "${key_file}" "${key}")
  set(suffix)
  if(CMAKE_HOST_WIN32)
    set(suffix .exe)
  endif()
  set(location "${host}/ambergel-deps${suffix}")
  if(NOT EXISTS "${location}")
    set(location "${host}/Release/ambergel-deps${suffix}")
  endif()
  set(${out_var} "${location}" PARENT_SCOPE)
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
    _ambergel_build_host("${sources}" "${CMAKE_CXX_COMPILER}" location FALSE)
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
# <out>_numbers, <out>_stems and <out>_namespaces the parts' numbers, unit stems
# and namespaces, as the companion names them, in the order their compiles should
# start. The plan also names the tree's aggregate (`aggregate`: the form, its
# stem and folder), which the sort writes; the plan's options (--compress zstd)
# follow it. The build asks for a configure
# (through <private>.resize) when the tree outgrows its plan.
function(_ambergel_plan tree part_size private prefix parts_var out aggregate)
  set(plan "${private}.plan")
  set(resize "${private}.resize")
  list(GET aggregate 0 form)
  list(GET aggregate 1 aggregate_stem)
  list(GET aggregate 2 aggregate_dest)
  _ambergel_companion_now(companion)
  set(had_plan FALSE)
  if(EXISTS "${plan}")
    set(had_plan TRUE)
  endif()
  execute_process(COMMAND "${companion}" plan --cmake --parts "${private}.parts" ${ARGN} ${form} ${part_size} "${tree}"
                          "${plan}" "${resize}" "${prefix}" "${aggregate_stem}" "${aggregate_dest}"
                  OUTPUT_VARIABLE lines RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ambergel_add_unit: cannot plan ${tree}: ${err}")
  endif()
  if(EXISTS "${resize}")  # (none with PART_SIZE 0: nothing asks for a plan then)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${resize}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${lines}")
  set(numbers)
  set(stems)
  set(namespaces)
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" words "${line}")
    list(GET words 0 number)
    list(GET words 1 part_stem)
    list(GET words 2 part_namespace)
    list(APPEND numbers ${number})
    list(APPEND stems ${part_stem})
    list(APPEND namespaces ${part_namespace})
  endforeach()
  set(${out}_numbers "${numbers}" PARENT_SCOPE)
  set(${out}_stems "${stems}" PARENT_SCOPE)
  set(${out}_namespaces "${namespaces}" PARENT_SCOPE)
  list(LENGTH numbers n)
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
endfunction()
