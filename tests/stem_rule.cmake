# Prints, for SOURCE, what ambergel_add_unit makes of it: the path it hands the
# tool, and the unit's stem and namespace as it takes them from the companion
# COMPANION, one per line after a "=".
#   cmake -DMODULE=.../ambergelUnit.cmake -DCOMPANION=.../ambergel-deps -DSOURCE=<name> -P stem_rule.cmake
cmake_minimum_required(VERSION 3.25)
include("${MODULE}")
set_property(GLOBAL PROPERTY _AMBERGEL_COMPANION_NOW "${COMPANION}")  # as the configure finds it
_ambergel_source_path("${SOURCE}" source_path)
_ambergel_names("${source_path}" "" "" names)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "path=${source_path}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "stem=${names_stem}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "namespace=${names_namespace}")
