# One static library per source folder: halcyte_<folder with / replaced by _>.
# Every .cpp directly in the folder belongs to it, and every .cpp of the sub-folders named
# after ROOMS (source groups of the one library); other sub-folders with their own
# CMakeLists.txt are libraries of their own. The other arguments are linked.
function(halcyte_folder_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ROOMS")
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "halcyte_${rel}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(room ${arg_ROOMS})
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    list(APPEND sources ${room_sources})
    source_group(${room} FILES ${room_sources})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC halcyte_deps ${arg_UNPARSED_ARGUMENTS})
  # The platform layers and app/process are linked alone by host modules, fuzz targets and
  # benchmarks that take a few of their files: they compile a file to an object, since a
  # batch would bring such a target the code, and the needs, of files it does not use.
  if(NOT name MATCHES "^halcyte_platform_" AND NOT name STREQUAL "halcyte_app_process")
    halcyte_library_unity(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY HALCYTE_LIBRARIES ${name})
endfunction()

# The folder libraries compile in unity batches of up to HALCYTE_LIBRARY_UNITY_BATCH files (0
# turns them off): most of a library file's compile time is parsing the headers it shares with
# its neighbours. scripts/unity-groups.py fills the batches so that no two files of a batch
# share a file-local name (halcyte_library_unity_groups, once every library is known); a file
# with flags of its own, one the build writes, one another target compiles too, one marked
# SKIP_UNITY_BUILD_INCLUSION or listed in cmake/unity-alone.txt compiles alone. The code is the
# program's: the same flags, several files to one object.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-alone.txt HALCYTE_UNITY_ALONE REGEX "^[^#]")
set(HALCYTE_LIBRARY_UNITY_BATCH 16 CACHE STRING "Library files per unity compilation (0: each alone)")

function(halcyte_library_unity target)
  if(HALCYTE_LIBRARY_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A file-local type in a class of an included file is what unity batches are made of.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    set_property(GLOBAL APPEND PROPERTY HALCYTE_UNITY_LIBRARIES ${target})
  endif()
endfunction()

# A test target that compiles its own copy of library files with flags of its own (the
# sanitized fuzz targets) batches those copies as the libraries do; its own test files compile
# alone.
function(halcyte_copy_unity target)
  if(HALCYTE_LIBRARY_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    set_property(GLOBAL APPEND PROPERTY HALCYTE_UNITY_COPIES ${target})
  endif()
endfunction()

function(halcyte_library_unity_groups)
  get_property(libs GLOBAL PROPERTY HALCYTE_UNITY_LIBRARIES)
  get_property(copies GLOBAL PROPERTY HALCYTE_UNITY_COPIES)
  if(NOT libs)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # A library source that a target linking the library compiles too (a fuzz target or a
  # sanitized test with its own copy) stays alone, so that the copy replaces its object, not a
  # whole batch.
  set(shared)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT target IN_LIST libs AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
        get_target_property(linked ${target} LINK_LIBRARIES)
        set(links_batched OFF)
        foreach(lib IN LISTS libs)
          if(lib IN_LIST linked)
            set(links_batched ON)
          endif()
        endforeach()
        if(NOT links_batched)
          continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
          list(APPEND shared ${path})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(listing "")
  foreach(lib IN LISTS libs copies)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(folder ${lib} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${lib} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(generated ${source} TARGET_DIRECTORY ${lib} GENERATED)
      if(path MATCHES "\\.cpp$" AND NOT relative IN_LIST HALCYTE_UNITY_ALONE AND NOT skip AND NOT generated
          AND (NOT path IN_LIST shared OR lib IN_LIST copies)
          AND NOT (lib IN_LIST copies AND path MATCHES "^${CMAKE_SOURCE_DIR}/tests/"))
        string(APPEND listing "${lib} ${path}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity-sources.txt "${listing}")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/unity-groups.py
      ${CMAKE_SOURCE_DIR} ${HALCYTE_LIBRARY_UNITY_BATCH} ${CMAKE_BINARY_DIR}/unity-sources.txt
    OUTPUT_VARIABLE placed RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/unity-groups.py could not batch the library sources")
  endif()
  string(REPLACE "\n" ";" lines "${placed}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([0-9]+) (.+)$")
      set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${CMAKE_MATCH_1}
        PROPERTIES UNITY_GROUP batch_${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()

# Links every folder library in one group, so the order of folders never matters.
function(halcyte_link_all target)
  get_property(libs GLOBAL PROPERTY HALCYTE_LIBRARIES)
  target_link_libraries(${target} PRIVATE halcyte_deps -Wl,--start-group ${libs} -Wl,--end-group)
endfunction()

function(halcyte_add_program name)
  add_executable(${name} ${ARGN})
  halcyte_link_all(${name})
endfunction()

# The folder libraries compile over the standard headers and the JSON library precompiled once
# (halcyte_library_headers): parsing them is most of a library file's compile time. Each file
# compiles to the same code as without them, with the program's flags. The platform layers
# stand apart (nothing in them reaches above them), and a file with flags of its own
# (SKIP_PRECOMPILE_HEADERS) parses its headers itself.
set(HALCYTE_LIBRARY_PCH ON CACHE BOOL "Folder libraries compile over precompiled standard and JSON headers")

# The standard and JSON headers that the libraries and the benchmarks precompile, in this order.
set(HALCYTE_PCH_HEADERS
  <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <stdexcept> <string> <string_view> <system_error> <thread> <unordered_map> <utility> <vector>)

set(HALCYTE_LIBRARY_PCH_QUIET -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)

function(halcyte_library_headers)
  if(NOT HALCYTE_LIBRARY_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/library_headers.cpp
    CONTENT "// The library that carries the folder libraries' precompiled headers; it holds nothing.\n")
  add_library(halcyte_library_headers STATIC ${CMAKE_BINARY_DIR}/library_headers.cpp)
  target_link_libraries(halcyte_library_headers PUBLIC halcyte_deps)
  target_compile_options(halcyte_library_headers PRIVATE ${HALCYTE_LIBRARY_PCH_QUIET})
  target_precompile_headers(halcyte_library_headers PRIVATE ${HALCYTE_PCH_HEADERS})
  get_property(libs GLOBAL PROPERTY HALCYTE_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(NOT lib MATCHES "^halcyte_platform_")
      target_precompile_headers(${lib} REUSE_FROM halcyte_library_headers)
      # GCC 12 takes the standard string's inlined copies for code of ours once they come from
      # a precompiled header, and reports them as reading or writing out of bounds (the same
      # code, unreported, from the headers themselves).
      target_compile_options(${lib} PRIVATE ${HALCYTE_LIBRARY_PCH_QUIET})
    endif()
  endforeach()
endfunction()

# The test binaries are built for the suite's time, the program and its libraries as they ship:
# - Test files compile in unity batches of HALCYTE_TEST_UNITY_BATCH (0 turns them off): most
#   of a test file's compile time is the headers it shares with its neighbours, and a batch of
#   16 parses them once for twice as many files as one of 8. A file whose
#   file-local names clash with an earlier neighbour's is listed in cmake/unity-alone.txt
#   (scripts/unity-alone.py lists the ones a failed build names) and is batched apart
#   (halcyte_test_unity_groups).
# - GoogleTest, GoogleMock, the JSON library and the standard headers are precompiled once
#   for the test compilations at HALCYTE_TEST_OPTIMIZE (halcyte_test_headers) and once for
#   those at the program's -O2 (halcyte_test_headers_optimized).
# - Test code is compiled with HALCYTE_TEST_OPTIMIZE (-Og): what the tests check is the
#   libraries' code, compiled as the program's; a folder whose test code itself computes
#   (reference integrals, images, kernels run in the test) keeps -O2 with OPTIMIZED. -O0
#   compiles the test files no faster than -Og: it inlines nothing, so each GoogleTest and
#   library template the file instantiates is emitted out of line, and code generation takes
#   as long as -Og's; no folder takes it.
set(HALCYTE_TEST_UNITY_BATCH 16 CACHE STRING "Test files per unity compilation (0: each alone)")
set(HALCYTE_TEST_OPTIMIZE -Og CACHE STRING "Optimisation of the test code (the libraries keep the program's)")

function(halcyte_test_unity target)
  if(HALCYTE_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A file-local fixture type in an included file is what unity batches are made of, not a fault.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    set_property(GLOBAL APPEND PROPERTY HALCYTE_UNITY_TESTS ${target})
  endif()
endfunction()

# The test binaries' batches, once every test source is known: a target's files join batches of
# HALCYTE_TEST_UNITY_BATCH in their order (or of the target's own HALCYTE_TEST_UNITY_BATCH
# property, where tests/CMakeLists.txt sets one); those listed in cmake/unity-alone.txt, whose
# file-local names clash with an earlier neighbour's there, are batched apart from them by
# scripts/unity-groups.py, which keeps files with a file-local name in common, or a file whose
# using-directives bring a name another uses, in different batches; one with flags of its own or
# one marked SKIP_UNITY_BUILD_INCLUSION compiles alone.
function(halcyte_test_unity_groups)
  get_property(tests GLOBAL PROPERTY HALCYTE_UNITY_TESTS)
  if(NOT tests)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(listing "")
  foreach(target IN LISTS tests)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(size ${target} HALCYTE_TEST_UNITY_BATCH)
    if(NOT size)
      set(size ${HALCYTE_TEST_UNITY_BATCH})
    endif()
    set(count 0)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      if(NOT path MATCHES "\\.cpp$" OR skip OR options)
        continue()
      endif()
      if(relative IN_LIST HALCYTE_UNITY_ALONE)
        string(APPEND listing "${target} ${path}\n")
      else()
        math(EXPR batch "${count} / ${size}")
        math(EXPR count "${count} + 1")
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP in_order_${batch})
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity-test-sources.txt "${listing}")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/unity-groups.py --using
      ${CMAKE_SOURCE_DIR} ${HALCYTE_TEST_UNITY_BATCH} ${CMAKE_BINARY_DIR}/unity-test-sources.txt
    OUTPUT_VARIABLE placed RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/unity-groups.py could not batch the test sources")
  endif()
  string(REPLACE "\n" ";" lines "${placed}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([0-9]+) (.+)$")
      set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${CMAKE_MATCH_1}
        PROPERTIES UNITY_GROUP apart_${CMAKE_MATCH_2})
    endif()
  endforeach()
endfunction()

function(halcyte_test_own_flags_alone target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# The test files of a binary whose code computes (reference integrals, images, kernels run in
# the test) keep the program's -O2 in an object library of their own, <binary>_optimized, over
# the -O2 precompiled headers, with the binary's definitions and libraries; its objects are
# linked into the binary. It compiles as the binary's files do, as position-independent
# executable code (the precompiled headers' own flags).
function(halcyte_optimized_tests binary)
  set(target ${binary}_optimized)
  add_library(${target} OBJECT ${ARGN})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE ${HALCYTE_LIBRARY_PCH_QUIET})
  halcyte_test_unity(${target})
  target_precompile_headers(${target} REUSE_FROM halcyte_test_headers_optimized)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL halcyte_test_own_flags_alone ${target})")
  halcyte_link_all(${target})
  target_link_libraries(${target} PRIVATE halcyte_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${binary},COMPILE_DEFINITIONS>)
  target_sources(${binary} PRIVATE $<TARGET_OBJECTS:${target}>)
endfunction()

# One GoogleTest binary per test folder: every .cpp in it, labelled with the folder.
# ROOMS: sub-folders whose tests join the folder's binary, as in halcyte_folder_library.
# OPTIMIZED: the folder's test code keeps the program's -O2.
# OPTIMIZED_ROOMS, OPTIMIZED_FILES: rooms (among ROOMS) and files of the folder whose test code
# keeps -O2 while the rest of the folder compiles at HALCYTE_TEST_OPTIMIZE; they compile into
# <binary>_optimized, whose objects join the binary (the same tests, the same names).
function(halcyte_folder_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "OPTIMIZED" "" "ROOMS;OPTIMIZED_ROOMS;OPTIMIZED_FILES")
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "test_${rel}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(optimized_sources)
  foreach(file ${arg_OPTIMIZED_FILES})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    list(APPEND optimized_sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  foreach(room ${arg_ROOMS})
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    if(room IN_LIST arg_OPTIMIZED_ROOMS)
      list(APPEND optimized_sources ${room_sources})
    else()
      list(APPEND sources ${room_sources})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  # Each test process makes per-user folders of its own under the build tree.
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/support/own_user_folders.cpp)
  halcyte_test_unity(${name})
  if(optimized_sources)
    halcyte_optimized_tests(${name} ${optimized_sources})
  endif()
  # The precompiled headers are compiled at HALCYTE_TEST_OPTIMIZE, and serve only compilations
  # at that level (GCC refuses them at another, or fails).
  if(NOT arg_OPTIMIZED)
    target_compile_options(${name} PRIVATE ${HALCYTE_TEST_OPTIMIZE})
    target_precompile_headers(${name} REUSE_FROM halcyte_test_headers)
  else()
    target_precompile_headers(${name} REUSE_FROM halcyte_test_headers_optimized)
    target_compile_options(${name} PRIVATE ${HALCYTE_LIBRARY_PCH_QUIET})
  endif()
  # A file with flags of its own (an instruction set, say) parses its headers itself.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL halcyte_test_own_flags_alone ${name})")
  halcyte_link_all(${name})
  target_link_libraries(${name} PRIVATE halcyte_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HALCYTE_BIN="$<TARGET_FILE:halcyte>"
    HALCYTE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${name} halcyte)
  # Renders the tests save go into a render history of the build's own, never beside the
  # sample scenes they render.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${rel} TIMEOUT 600
    ENVIRONMENT "HALCYTE_HISTORY_DIR=${CMAKE_BINARY_DIR}/test-render-history"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Tests that run outside GoogleTest (Python peers, converters, tools) get per-user folders of
# their own under the build tree, so a test run never writes into the runner's home.
function(halcyte_own_user_folders)
  foreach(test ${ARGN})
    set(root "${CMAKE_BINARY_DIR}/tests/user-folders/${test}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "HOME=${root}/home" "XDG_CONFIG_HOME=${root}/config" "XDG_DATA_HOME=${root}/data"
      "XDG_CACHE_HOME=${root}/cache" "XDG_STATE_HOME=${root}/state")
    if(DEFINED ENV{HOME} AND NOT DEFINED ENV{PYTHONUSERBASE})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PYTHONUSERBASE=$ENV{HOME}/.local")
    endif()
    file(MAKE_DIRECTORY ${root}/home)
  endforeach()
endfunction()

# The benchmark programs named compile over the standard headers, the JSON library and the
# renderer's header precompiled once (halcyte_bench_headers), with the programs' own flags
# (-fPIE, as an executable's, and the same libraries' definitions), so each stops parsing them
# again. Only a benchmark whose objects come out with the same code over them is named: in some
# files the headers read first move GCC's choices (stack slots, a speculative call), and a
# benchmark's own loops must not change; one that includes little gains nothing from them.
function(halcyte_bench_headers)
  if(NOT HALCYTE_LIBRARY_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/bench_headers.cpp
    CONTENT "// The library that carries the benchmarks' precompiled headers; it holds nothing.\n")
  add_library(halcyte_bench_headers STATIC ${CMAKE_BINARY_DIR}/bench_headers.cpp)
  set_target_properties(halcyte_bench_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(halcyte_bench_headers PRIVATE -fPIE ${HALCYTE_LIBRARY_PCH_QUIET})
  # The same libraries as a benchmark, for the same compile flags and definitions.
  halcyte_link_all(halcyte_bench_headers)
  target_precompile_headers(halcyte_bench_headers PRIVATE ${HALCYTE_PCH_HEADERS} <span>
    [["renderer/renderer.h"]] [["app/process/log_stream.h"]])
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM halcyte_bench_headers)
    target_compile_options(${target} PRIVATE ${HALCYTE_LIBRARY_PCH_QUIET})
    halcyte_test_own_flags_alone(${target})
  endforeach()
endfunction()
