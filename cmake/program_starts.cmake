# Runs one built program and checks that it started: the dynamic loader found every library
# it needs and the program's own main ran. Called by the tests trelmoss_program_start_tests
# makes:
#   cmake -DPROGRAM=FILE -DNAME=NAME -DKIND=benchmark|usage [-DCASE=REGEX]
#         [-DDATA_CASE=REGEX|start] -DWORK=FOLDER -P program_starts.cmake
# benchmark: a Google Benchmark program lists its benchmarks (--benchmark_list_tests), status
#            0 and at least one name; then it runs one short case to its end, status 0: the
#            case whose name matches CASE, else the first it lists, its iterations cut to the
#            least (--benchmark_min_time), so a program that fails after its results (in its
#            exit-time teardown) fails here, and so does a case that reports an error (the
#            benchmarks' main, bench/bench_main.cc, then ends with status 1). Both runs have a
#            temporary folder ($TMPDIR) of their own under WORK that must be empty afterwards.
#            The case runs once more with TMPDIR naming a file: status 0 (it makes no folder)
#            or 1 saying no temporary folder could be made, and nothing written outside.
#            A program that reads the fetched data (DATA_CASE: a pattern of one of its cases
#            that reads it, "start" for the start case) then runs that case with an empty data folder (TRELMOSS_DATA_DIR):
#            it must fail with status 1, say which file is missing, and leave nothing in its
#            temporary folder.
# usage:     the program is run with --help and prints its usage line ("usage: NAME"),
#            status 0 (every program takes --help; 2 is kept for wrong arguments).
cmake_minimum_required(VERSION 3.25)
if(KIND STREQUAL "benchmark")
  set(args --benchmark_list_tests=true)
  set(statuses 0)
  set(expect "(^|\n)[A-Za-z_][^\n]*\n")
else()
  set(args --help)
  set(statuses 0)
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
if(KIND STREQUAL "benchmark")
  if(NOT CASE)
    # The first listed name, as a pattern of itself alone.
    string(REGEX MATCH "^[^\n]*" first "${out}")
    string(REGEX REPLACE "([][.*+?^$(){}|\\])" "\\\\\\1" CASE "${first}")
    set(CASE "^${CASE}$")
  endif()
  # A fresh, empty temporary folder for each run, checked empty after it.
  function(fresh_folder path)
    file(REMOVE_RECURSE "${path}")
    file(MAKE_DIRECTORY "${path}")
  endfunction()
  function(check_left_nothing what tmp)
    file(GLOB left RELATIVE "${tmp}" "${tmp}/*" "${tmp}/.*")
    if(left)
      file(REMOVE_RECURSE "${tmp}")
      message(FATAL_ERROR "${what}: left in its temporary folder: ${left}")
    endif()
  endfunction()
  # (Set here rather than through "cmake -E env", which reports a program killed by a signal
  # as status 1.)
  set(tmp "${WORK}/tmp")
  set(ENV{TMPDIR} "${tmp}")
  fresh_folder("${tmp}")
  execute_process(COMMAND ${PROGRAM} "--benchmark_filter=${CASE}" --benchmark_min_time=0.001
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
  set(text "${out}${err}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME} --benchmark_filter=${CASE}: exit status '${status}', expected 0:\n${text}")
  endif()
  # (A pattern that matches nothing still ends with status 0: the table's heading shows a run.)
  if(NOT text MATCHES "Iterations")
    message(FATAL_ERROR "${NAME} --benchmark_filter=${CASE}: no case ran:\n${text}")
  endif()
  check_left_nothing("${NAME} --benchmark_filter=${CASE}" "${tmp}")
  # Then with a temporary folder that cannot be made in (TMPDIR names a file): a case that
  # needs one fails saying so (status 1), one that does not runs (status 0); never an abort,
  # and never a file written outside its folder (beside TMPDIR, or at the root).
  set(unusable "${WORK}/not-a-folder")
  file(WRITE "${unusable}" "")
  file(GLOB work_before "${WORK}/*")
  file(GLOB root_before "/*")
  set(ENV{TMPDIR} "${unusable}")
  execute_process(COMMAND ${PROGRAM} "--benchmark_filter=${CASE}" --benchmark_min_time=0.001
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
  set(text "${out}${err}")
  set(what "${NAME} --benchmark_filter=${CASE} with TMPDIR a file")
  if(status EQUAL 1)
    string(FIND "${err}" "no temporary folder could be made in ${unusable} (Not a directory)" said)
    if(said EQUAL -1)
      message(FATAL_ERROR "${what}: status 1 without its reason:\n${text}")
    endif()
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: exit status '${status}', expected 0 or 1:\n${text}")
  endif()
  file(GLOB work_after "${WORK}/*")
  file(GLOB root_after "/*")
  if(NOT work_after STREQUAL work_before OR NOT root_after STREQUAL root_before)
    message(FATAL_ERROR "${what}: wrote outside its folder: ${work_after} (was ${work_before}); / ${root_after} (was ${root_before})")
  endif()
  file(REMOVE "${unusable}")
  set(ENV{TMPDIR} "${tmp}")
  if(DATA_CASE STREQUAL "start")
    set(DATA_CASE "${CASE}")
  endif()
  if(DATA_CASE)
    set(empty "${WORK}/no-data")
    fresh_folder("${empty}")
    fresh_folder("${tmp}")
    set(ENV{TRELMOSS_DATA_DIR} "${empty}")
    execute_process(COMMAND ${PROGRAM} "--benchmark_filter=${DATA_CASE}" --benchmark_min_time=0.001
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
    set(text "${out}${err}")
    set(what "${NAME} --benchmark_filter=${DATA_CASE} without its data")
    if(NOT status EQUAL 1)
      message(FATAL_ERROR "${what}: exit status '${status}', expected 1:\n${text}")
    endif()
    if(NOT err MATCHES "benchmark cases? failed:\n[^\n]*${empty}/[^\n]* is missing")
      message(FATAL_ERROR "${what}: no failed case naming the missing file:\n${text}")
    endif()
    check_left_nothing("${what}" "${tmp}")
  endif()
  file(REMOVE_RECURSE "${WORK}")
endif()
message(STATUS "${NAME} started")
