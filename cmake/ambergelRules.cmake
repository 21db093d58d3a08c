# The build rules of a unit: the check that runs on every build for a tree, the
# rule that runs the tool (one under Ninja, which restats; two under Make), and
# the rules of a tree cut into parts.

# Whether the build tool reads the times of a rule's outputs again after it ran
# (Ninja's restat): one rule then writes all of a unit's files.
function(_ambergel_ninja_route out_var)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The id of a unit's targets, from its private path: short, and the same at
# every configure.
function(_ambergel_id private out_var)
  string(MD5 id "${private}")
  string(SUBSTRING "${id}" 0 12 id)
  set(${out_var} "${id}" PARENT_SCOPE)
endfunction()

# The step that checks a tree on every build: `command` (the companion's, which
# rewrites each of `stamps` only where what it stands for changed) in a target of
# its own, whose name goes to out_var. The rules that embed the tree depend on the
# stamps alone; the build tool reads their times again once the step ran (Ninja's
# restat, Make's look at a prerequisite), so an unchanged tree runs nothing else.
function(_ambergel_check_step private label command out_var)
  _ambergel_id("${private}" id)
  add_custom_target(ambergel_check_${id}
    ${command}
    BYPRODUCTS ${ARGN}
    COMMENT "Checking ${label} for changes"
    VERBATIM)
  set(${out_var} ambergel_check_${id} PARENT_SCOPE)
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
    string(REPLACE ";" "$<SEMICOLON>" unit_arg "${unit}")
    set(command COMMAND ambergel::deps stamp ${guard} --unit "${unit_arg}" "${private}.stamp" "${source_arg}")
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
    set(done)
    if(check)
      set(done "${private}.done")
    endif()
    _ambergel_make_rules("${label}" "${header}" "${unit}" "${private}" "${run_tool}" "${depends}" "${code}" "${done}"
                         header)
    list(APPEND before ${header})
    if(check)
      add_dependencies(${header} ${check})  # the stamp predates the run
    endif()
  endif()
  set(${check_var} ${before} PARENT_SCOPE)
endfunction()

# Make would touch a second output after every run, recompiling every file that
# includes the header. So the header has a rule of its own that runs only when it
# is missing (a unit's code apart from its data goes with it: it changes only with
# the names), in a target of its own (its name goes to header_target_var) that
# runs first: on a clean build its one run of the tool makes both files, and two
# runs never write one folder at once. The source's rule runs the tool for a
# change. For a file it then touches the source, whose object follows. For a tree
# (`done` names a file of its own) it touches `done`, on which the source depends
# through a rule without a recipe: Make reads the source's time again after it,
# so the object compiles only where the tool rewrote its source (the check stamps
# the tree anew where the source is gone).
function(_ambergel_make_rules label header unit private run_tool depends code done header_target_var)
  _ambergel_id("${private}" id)
  set(touch_done)
  if(done)
    set(touch_done COMMAND "${CMAKE_COMMAND}" -E touch "${done}")  # the source is as new
  endif()
  add_custom_command(
    OUTPUT "${header}" ${code}
    ${run_tool}
    ${touch_done}
    COMMENT "Embedding ${label}"
    VERBATIM)
  add_custom_target(ambergel_header_${id} DEPENDS "${header}")
  if(done)
    _ambergel_make_run("${unit}" "${done}" "${run_tool}" "${depends};${header}" "Embedding ${label}")
  else()
    add_custom_command(
      OUTPUT "${unit}"
      ${run_tool}
      COMMAND "${CMAKE_COMMAND}" -E touch "${unit}"
      DEPENDS ${depends} "${header}"
      COMMENT "Embedding ${label}"
      VERBATIM)
  endif()
  set(${header_target_var} ambergel_header_${id} PARENT_SCOPE)
endfunction()

# Make's rule that runs `run` for the unit file `source` of a tree when `depends`
# changed, through the file `done`, which it touches (see above).
function(_ambergel_make_run source done run depends comment)
  add_custom_command(
    OUTPUT "${done}"
    ${run}
    COMMAND "${CMAKE_COMMAND}" -E touch "${done}"
    DEPENDS ${depends}
    COMMENT "${comment}"
    VERBATIM)
  add_custom_command(OUTPUT "${source}" DEPENDS "${done}" COMMENT "")
endfunction()

# A tree cut into `parts` parts. The companion puts each file into a part as the
# plan says (a range of paths, so that a file added or removed changes one part
# and a folder renamed the parts it leaves and enters, or a part of its own for a
# big file) and keeps a list of each part's files, from which it writes that
# part's unit; a stamp per part changes only when that part's files did, so an
# edit rewrites one part and recompiles one part. The aggregate, which the sort
# writes, declares recreate_tree as a tree unit does and restores every part.
# `form` is seed or table: a table unit's parts share the aggregate's types.
# `numbers`, `stems` and `namespaces` are the parts' as the companion planned and
# named them, in the order their compiles should start.
function(_ambergel_split target embedded label dest stem namespace private numbers stems namespaces silent
         source_path form)
  set(part_dir "${private}.parts")
  set(aggregate "${dest}/_${stem}.cpp" "${dest}/_${stem}.hpp")
  set(units "${dest}/_${stem}.cpp")
  set(headers "${dest}/_${stem}.hpp")
  set(stamps)
  set(lists)
  set(part_headers)
  list(LENGTH stems parts)
  foreach(part part_namespace IN ZIP_LISTS stems namespaces)
    _ambergel_claim("${dest}/_${part}.cpp" "${part_namespace}" "${source_path}")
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
  _ambergel_id("${private}" id)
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
  foreach(n part IN ZIP_LISTS numbers stems)
    set(comment "Embedding ${label}, part ${n} of ${parts}")
    set(run_part COMMAND ambergel::deps part ${silent} ${part_args} ${part})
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
      add_custom_command(OUTPUT "${dest}/_${part}.hpp" ${run_part}
                         COMMAND "${CMAKE_COMMAND}" -E touch "${part_dir}/${part}.done" COMMENT "${comment}" VERBATIM)
      _ambergel_make_run("${dest}/_${part}.cpp" "${part_dir}/${part}.done" "${run_part}"
                         "$<TARGET_FILE:ambergel::deps>;${part_dir}/${part}.stamp;${dest}/_${part}.hpp" "${comment}")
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
