# The unit and its target: the source's path and what is refused, the names
# claimed project-wide, the unit's files added to the target at their flags, the
# aggregate's object library at the target's settings, and private links.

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
                        "${namespace}; give one of the two a name of its own with NAME, or, for the same data "
                        "in several targets, make one library of it, ambergel_add_library(<name> SOURCES "
                        "<source>), and link it to each")
  endif()
  set_property(GLOBAL PROPERTY "_AMBERGEL_NAMESPACE_${namespace}" "${source_path}")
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
