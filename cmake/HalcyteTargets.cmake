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
  set_property(GLOBAL APPEND PROPERTY HALCYTE_LIBRARIES ${name})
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

# One GoogleTest binary per test folder: every .cpp in it, labelled with the folder.
# ROOMS: sub-folders whose tests join the folder's binary, as in halcyte_folder_library.
function(halcyte_folder_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ROOMS")
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "test_${rel}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(room ${arg_ROOMS})
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  # Each test process makes per-user folders of its own under the build tree.
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/support/own_user_folders.cpp)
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
      "XDG_CONFIG_HOME=${root}/config" "XDG_DATA_HOME=${root}/data"
      "XDG_CACHE_HOME=${root}/cache" "XDG_STATE_HOME=${root}/state")
  endforeach()
endfunction()
