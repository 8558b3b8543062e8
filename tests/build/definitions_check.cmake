# cmake -DFIXTURE=<dir> -DWORK=<dir> -DSOURCE=<top> -DGENERATOR=<g> -DCXX=<compiler>
#     -P definitions_check.cmake
# Configures and builds the fixture with the project's component functions, printing what
# the build said; fails when the build succeeds.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX} -DFBDASH_SOURCE=${SOURCE}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fixture failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the fixture built although high defines low's functions")
endif()
