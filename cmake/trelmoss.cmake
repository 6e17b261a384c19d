# Build helpers shared by every folder.

# Real map data fetched by scripts/fetch-test-data; tests and benchmarks see it as
# TRELMOSS_DATA_DIR.
set(TRELMOSS_DATA_DIR "${PROJECT_SOURCE_DIR}/build/data" CACHE PATH "Folder of the fetched test data")

# trelmoss_library(NAME [DEPS lib...] [SUBDIRS dir...])
# One library from every .cc in the calling folder (and in the named sub-folders): static,
# or shared with TRELMOSS_SHARED_LIBS.
function(trelmoss_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(dir ${ARG_SUBDIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND srcs ${more})
  endforeach()
  if(srcs)
    add_library(${name} ${srcs})
    if(TRELMOSS_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # g++ warns of a class whose members have file-local types when the class is not in
      # the main file, which every source of a batch is not: meant for headers, not for
      # sources compiled together.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${TRELMOSS_FUZZ_INSTRUMENT} ${TRELMOSS_LIBRARY_OPT})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(TRELMOSS_STATIC_PROGRAMS)
    # A deferred call reads its arguments when it runs: the name goes in as text.
    set_property(GLOBAL APPEND PROPERTY TRELMOSS_LIBRARY_NAMES ${name})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _trelmoss_static_library [[${name}]])")
  endif()
endfunction()

# Every library of the layers that exist, highest first: what benchmarks and fuzz targets
# link (each library brings the ones below it).
set(TRELMOSS_ALL_LIBS "")
foreach(lib gps pushpins app ui_mapwindow cards ui_toolkit map draw geodata db_query db_catalog
    db_index db_codecs db_tree db_file db_base core platform)
  list(APPEND TRELMOSS_ALL_LIBS $<TARGET_NAME_IF_EXISTS:${lib}>)
endforeach()

# Test programs in an optimised tree are compiled with -Og: they test the libraries, which
# keep the tree's own optimisation, and the test code itself compiles a quarter faster than
# at -O2. The precompiled headers carry the same option as the programs that reuse them.
set(TRELMOSS_TEST_OPT $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)

# The precompiled GoogleTest headers every test program reuses (same definitions as theirs).
function(trelmoss_test_pch)
  if(TARGET trelmoss_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/trelmoss_test_pch.cc)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Carries the test programs' precompiled headers.\n")
  endif()
  add_library(trelmoss_test_pch OBJECT ${src})
  target_link_libraries(trelmoss_test_pch PRIVATE GTest::gtest)
  target_compile_options(trelmoss_test_pch PRIVATE ${TRELMOSS_TEST_OPT})
  target_compile_definitions(trelmoss_test_pch PRIVATE TRELMOSS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TRELMOSS_DATA_DIR="${TRELMOSS_DATA_DIR}")
  target_precompile_headers(trelmoss_test_pch PRIVATE <gtest/gtest.h>
    <algorithm> <cstdint> <cstring> <functional> <map> <memory> <string> <vector>)
endfunction()

# trelmoss_tests(LIBS lib...)
# One test program per *_test.cc in the calling folder, run by CTest as one test (a whole
# program at a time: starting a sanitizer-instrumented process per case costs more than the
# cases). GoogleTest names the failing cases in the output. Each file names its CTest labels
# on a line of its own:   // test-label: core [threads ...]
function(trelmoss_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  trelmoss_test_pch()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(exes "")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe "${prefix}_${base}")
    file(STRINGS ${src} label_line REGEX "^// test-label: " LIMIT_COUNT 1)
    string(REGEX REPLACE "^// test-label: *" "" labels "${label_line}")
    string(STRIP "${labels}" labels)
    separate_arguments(labels UNIX_COMMAND "${labels}")
    if(NOT labels)
      message(FATAL_ERROR "${src} names no '// test-label:'")
    endif()
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE TRELMOSS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TRELMOSS_DATA_DIR="${TRELMOSS_DATA_DIR}")
    target_compile_options(${exe} PRIVATE ${TRELMOSS_TEST_OPT})
    target_precompile_headers(${exe} REUSE_FROM trelmoss_test_pch)
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
    # The pushpin tables a test makes go to a folder of its own, never the user's.
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT 900
      ENVIRONMENT "TZ=UTC;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data-home/${exe}")
    list(APPEND exes ${exe})
  endforeach()
  # Once the folder has said which programs its tests run (add_dependencies after this call).
  if(exes)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _trelmoss_label_program_tests ${exes})")
  endif()
endfunction()

# A test program that runs one of the built programs (a tool or the viewer: an executable it
# depends on) also carries the label programs: with the start tests, these are the tests that
# run those programs as they are linked in a tree (in the Release tree, as users get them;
# scripts/test --release --repeat picks tests by label).
function(_trelmoss_label_program_tests)
  foreach(exe ${ARGN})
    get_target_property(deps ${exe} MANUALLY_ADDED_DEPENDENCIES)
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        get_target_property(type ${dep} TYPE)
        if(type STREQUAL "EXECUTABLE")
          set_property(TEST ${exe} APPEND PROPERTY LABELS programs)
          break()
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# trelmoss_benchmarks(LIBS lib...): one benchmark program per *_bench.cc, each with the main of
# bench_main.cc (trelmoss_bench_main), which fails the program when a case reports an error.
function(trelmoss_benchmarks)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cc)
  add_library(trelmoss_bench_main STATIC ${CMAKE_CURRENT_SOURCE_DIR}/bench_main.cc)
  target_link_libraries(trelmoss_bench_main PUBLIC benchmark::benchmark)
  foreach(src ${benches})
    get_filename_component(base ${src} NAME_WE)
    add_executable(bench_${base} ${src})
    target_link_libraries(bench_${base} PRIVATE ${ARG_LIBS} trelmoss_bench_main benchmark::benchmark Threads::Threads)
    target_compile_definitions(bench_${base} PRIVATE TRELMOSS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TRELMOSS_DATA_DIR="${TRELMOSS_DATA_DIR}")
  endforeach()
endfunction()

# trelmoss_resource_bundle(NAME MANIFEST file)
# An object library holding every file the manifest lists; link it into a program to give
# platform::find_resource its table.
function(trelmoss_resource_bundle name)
  cmake_parse_arguments(ARG "" "MANIFEST" "" ${ARGN})
  get_filename_component(manifest ${ARG_MANIFEST} ABSOLUTE)
  get_filename_component(dir ${manifest} DIRECTORY)
  file(STRINGS ${manifest} lines REGEX "^[A-Za-z]")
  set(deps ${manifest})
  foreach(line ${lines})
    separate_arguments(parts UNIX_COMMAND "${line}")
    list(GET parts 2 path)
    list(APPEND deps ${dir}/${path})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_data.cc)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/embed_resources.cmake
    COMMENT "Embedding resources of ${ARG_MANIFEST}")
  add_library(${name} OBJECT ${out})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Where the libraries are shared objects, the programs people run (the viewer and the tools)
# link the same compiled objects from static archives instead: the dynamic loader then maps
# and relocates none of the project's own libraries at start-up. Each library's archive,
# NAME_static, is made from its shared library's objects (compiled once,
# position-independent) at the end of the library's folder, once everything it links is
# known (where the imported targets it links are seen); it costs an archive step and no
# compilation. A library may link one of a higher folder, whose archive does not exist yet
# (the map window links the pushpins and GPS libraries): it is linked by its plain name
# there, and trelmoss_static_programs turns every such name into its archive at the end. The test programs keep the shared
# objects, and so do the sanitizer trees everywhere (their programs are never timed).
set(TRELMOSS_STATIC_PROGRAMS OFF)
if(BUILD_SHARED_LIBS AND NOT TRELMOSS_SANITIZE AND NOT TRELMOSS_TSAN)
  set(TRELMOSS_STATIC_PROGRAMS ON)
endif()

# The archive of library LIB, linking the archives of the project's libraries LIB links.
function(_trelmoss_static_library lib)
  get_target_property(type ${lib} TYPE)
  set(static ${lib}_static)
  if(type STREQUAL "SHARED_LIBRARY")
    add_library(${static} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${lib}>)
    set(scope PUBLIC)
    get_target_property(deps ${lib} LINK_LIBRARIES)
  else()
    add_library(${static} INTERFACE)
    set(scope INTERFACE)
    set(deps "")
  endif()
  foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
      INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
    get_target_property(value ${lib} ${prop})
    if(value)
      set_property(TARGET ${static} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
  set(mapped "")
  foreach(dep IN LISTS deps interface)
    if(NOT dep)
      continue()
    elseif(TARGET ${dep}_static)
      list(APPEND mapped ${dep}_static)
    else()
      list(APPEND mapped ${dep})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES mapped)
  target_link_libraries(${static} ${scope} ${mapped})
endfunction()

# trelmoss_static_programs(program...): called once, after every program is defined.
function(trelmoss_static_programs)
  if(NOT TRELMOSS_STATIC_PROGRAMS)
    return()
  endif()
  get_property(ours GLOBAL PROPERTY TRELMOSS_LIBRARY_NAMES)
  # The archives that still link a library of a higher folder by its shared object's name.
  foreach(lib IN LISTS ours)
    if(NOT TARGET ${lib}_static)
      continue()
    endif()
    get_target_property(interface ${lib}_static INTERFACE_LINK_LIBRARIES)
    if(NOT interface)
      continue()
    endif()
    set(mapped "")
    foreach(dep IN LISTS interface)
      if(dep IN_LIST ours AND TARGET ${dep}_static)
        list(APPEND mapped ${dep}_static)
      else()
        list(APPEND mapped ${dep})
      endif()
    endforeach()
    set_property(TARGET ${lib}_static PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
  endforeach()
  foreach(program ${ARGN})
    if(NOT TARGET ${program})
      continue()
    endif()
    get_target_property(libs ${program} LINK_LIBRARIES)
    set(mapped "")
    foreach(lib IN LISTS libs)
      # A program that links every library (TRELMOSS_ALL_LIBS) names each one through
      # $<TARGET_NAME_IF_EXISTS:...>: every target is known by now, so the name is read out
      # (or dropped, where that library does not exist) and mapped like a plain one.
      if(lib MATCHES "^\\$<TARGET_NAME_IF_EXISTS:([^>]+)>$")
        if(NOT TARGET ${CMAKE_MATCH_1})
          continue()
        endif()
        set(lib ${CMAKE_MATCH_1})
      endif()
      if(lib IN_LIST ours)
        list(APPEND mapped ${lib}_static)
      else()
        # Any other expression that names one of the libraries would link its shared object
        # into a program without a run path: the program would not start.
        foreach(name IN LISTS ours)
          if(lib MATCHES "^\\$<.*[:,;]${name}[>,;]")
            message(FATAL_ERROR "${program} links its libraries statically but names ${name} "
              "in '${lib}', which cannot be mapped to its archive")
          endif()
        endforeach()
        list(APPEND mapped ${lib})
      endif()
    endforeach()
    set_property(TARGET ${program} PROPERTY LINK_LIBRARIES "${mapped}")
    # No library of the build tree is left to find: without a run path the loader does not
    # search a dozen folders for every library the program loads.
    set_property(TARGET ${program} PROPERTY SKIP_BUILD_RPATH ON)
  endforeach()
endfunction()

# The executables defined in DIR and the folders below it, but for the test programs and the
# fuzz targets (which run in their own steps).
function(_trelmoss_programs_under dir out)
  set(found "")
  if(dir STREQUAL "${PROJECT_SOURCE_DIR}/tests" OR dir STREQUAL "${PROJECT_SOURCE_DIR}/fuzz")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "EXECUTABLE" AND NOT excluded)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _trelmoss_programs_under(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# trelmoss_program_start_tests(): called once at the end of the top folder, after every
# program is defined and trelmoss_static_programs has set how each links. One CTest test per
# program the tree builds (the viewer, the tools, the benchmarks), "starts_NAME" (label
# programs; see cmake/program_starts.cmake): a Google Benchmark program lists its benchmarks
# and runs one short case to its exit, any other program prints its usage for --help. A program whose libraries the loader cannot
# find, or that fails before its own main, fails. The target "programs" builds them all (and
# the libraries they link), no test program.
function(trelmoss_program_start_tests)
  _trelmoss_programs_under(${PROJECT_SOURCE_DIR} programs)
  add_custom_target(programs)
  if(programs)
    add_dependencies(programs ${programs})
  endif()
  foreach(program IN LISTS programs)
    get_target_property(libs ${program} LINK_LIBRARIES)
    set(kind usage)
    if("trelmoss_bench_main" IN_LIST libs)
      set(kind benchmark)
    endif()
    # A benchmark runs one short case: its TRELMOSS_START_CASE (a pattern of case names)
    # where the first it lists is a long one.
    set(start_case "")
    if(kind STREQUAL "benchmark")
      get_target_property(start_case ${program} TRELMOSS_START_CASE)
      if(NOT start_case)
        set(start_case "")
      endif()
    endif()
    # A benchmark that reads the fetched data (through bench/bench_data.h) is also run
    # without it: its TRELMOSS_DATA_CASE (a pattern of a case that reads the
    # data) where the start case does not.
    set(data_case "")
    if(kind STREQUAL "benchmark")
      get_target_property(sources ${program} SOURCES)
      get_target_property(source_dir ${program} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(NOT IS_ABSOLUTE "${source}")
          set(source "${source_dir}/${source}")
        endif()
        if(source MATCHES "_bench\\.cc$" AND EXISTS "${source}")
          file(STRINGS "${source}" reads REGEX "bench_data_dir|bench_data_file|bench_shapefile|bench_database_of|bench_make_demo")
          if(reads)
            get_target_property(data_case ${program} TRELMOSS_DATA_CASE)
            if(NOT data_case)
              set(data_case "start")
            endif()
          endif()
        endif()
      endforeach()
    endif()
    add_test(NAME starts_${program} COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
      -DNAME=${program} -DKIND=${kind} "-DCASE=${start_case}" "-DDATA_CASE=${data_case}"
      -DWORK=${CMAKE_BINARY_DIR}/program-starts/${program} -P ${PROJECT_SOURCE_DIR}/cmake/program_starts.cmake)
    set_tests_properties(starts_${program} PROPERTIES LABELS programs TIMEOUT 120
      ENVIRONMENT "TZ=UTC;SDL_VIDEODRIVER=offscreen;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data-home/starts_${program}")
  endforeach()
endfunction()
