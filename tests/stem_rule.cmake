# Prints, for SOURCE, what ambergel_add_unit makes of it: the path it hands the
# tool, the unit's stem and its namespace, one per line after a "=".
#   cmake -DMODULE=.../ambergelUnit.cmake -DSOURCE=<name> -P stem_rule.cmake
cmake_minimum_required(VERSION 3.25)
include("${MODULE}")
_ambergel_source_path("${SOURCE}" source_path)
_ambergel_unit_stem("${source_path}" stem)
_ambergel_unit_namespace("${stem}" namespace)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "path=${source_path}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "stem=${stem}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "namespace=${namespace}")
