# Runs one built program and checks that it started: the dynamic loader found every library
# it needs and the program's own main ran. Called by the tests trelmoss_program_start_tests
# makes:
#   cmake -DPROGRAM=FILE -DNAME=NAME -DKIND=benchmark|usage -P program_starts.cmake
# benchmark: a Google Benchmark program lists its benchmarks (--benchmark_list_tests), status
#            0 and at least one name;
# usage:     the program is run with --help and prints its usage line ("usage: NAME"),
#            status 0 or 2 (tools that take --help only as a wrong argument end with 2).
cmake_minimum_required(VERSION 3.25)
if(KIND STREQUAL "benchmark")
  set(args --benchmark_list_tests=true)
  set(statuses 0)
  set(expect "(^|\n)[A-Za-z_][^\n]*\n")
else()
  set(args --help)
  set(statuses 0 2)
  set(expect "(^|\n)usage: ${NAME}[ \n]")
endif()
execute_process(COMMAND ${PROGRAM} ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(text "${out}${err}")
if(NOT status IN_LIST statuses)
  message(FATAL_ERROR "${NAME} ${args}: exit status '${status}', expected ${statuses}:\n${text}")
endif()
if(NOT text MATCHES "${expect}")
  message(FATAL_ERROR "${NAME} ${args}: no ${KIND} output:\n${text}")
endif()
message(STATUS "${NAME} started")
