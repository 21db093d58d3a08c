# Prints what ambergel_add_unit plans for TREE where the companion cannot be
# asked yet (a configure that builds it): the number of parts and their order,
# after a "=" each; the plan is written to PRIVATE.plan, as the build has it.
#   cmake -DMODULE=... -DTREE=... -DPART_SIZE=... -DPRIVATE=... -DPREFIX=...
#         -DBYTE_COST=... -DFORM=table|seed -DSTEM=... -DDEST=... -P plan_rule.cmake
cmake_minimum_required(VERSION 3.25)
include("${MODULE}")
_ambergel_plan("${TREE}" ${PART_SIZE} "${PRIVATE}" "${PREFIX}" parts order ${BYTE_COST} "${FORM};${STEM};${DEST}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "parts=${parts}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "order=${order}")
