# pos_library(<target> SOURCES ... [DEPS ...] [TEST_DEPS ...])
# One directory, one namespace, one library target. Files ending in _test.cpp in
# the directory are that library's tests: they compile into an object library
# and join the test binary of the directory's layer (see pos_test_layer), which
# is registered with CTest. `<target>_test` builds that binary, so
#   cmake --build build --target <target>_test && ctest --test-dir build -R <Suite>
# still works for one library. A new directory needs nothing more than its
# pos_library call; a directory outside the layers below gets a binary named
# after the first part of its path (quillon/... -> quillon_tests).
#
# Why one binary per layer: every test binary links its libraries' static
# archives again, and sixty links of large archives with full debug info were
# a good part of a clean build.

# Layers, most specific first; a directory belongs to the first one its path
# starts with. The binary is the layer's path with "internal" dropped and
# slashes made underscores, plus "_tests".
set(POS_TEST_LAYERS
  tarvos/internal/pos/domain
  tarvos/internal/pos/ports
  tarvos/internal/pos/app
  tarvos/internal/pos/infra
  tarvos/internal/pos/api
  tarvos/internal/platform
  tarvos/cmd
  platform)

# Compile options of test code. Tests run their code once or a few times, so the
# optimiser's time is wasted on them; -Og keeps them quick to build and debug.
set(POS_TEST_COMPILE_OPTIONS -Wall -Wextra -Og)

# pos_test_layer(<out-var>): the test binary of the current source directory.
function(pos_test_layer out)
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(layer "")
  foreach(prefix ${POS_TEST_LAYERS})
    if(dir STREQUAL prefix OR dir MATCHES "^${prefix}/")
      set(layer ${prefix})
      break()
    endif()
  endforeach()
  if(layer STREQUAL "")
    string(REGEX REPLACE "/.*" "" layer "${dir}")
  endif()
  string(REPLACE "/internal/" "/" layer "${layer}")
  string(REPLACE "/" "_" layer "${layer}")
  set(${out} ${layer}_tests PARENT_SCOPE)
endfunction()

# pos_test_binary(<name>): the layer's test binary, made on first use.
function(pos_test_binary name)
  if(TARGET ${name})
    return()
  endif()
  add_executable(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "POS_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

function(pos_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    pos_test_layer(binary)
    pos_test_binary(${binary})
    add_library(${target}_test_objects OBJECT ${tests})
    target_compile_options(${target}_test_objects PRIVATE ${POS_TEST_COMPILE_OPTIONS})
    target_link_libraries(${target}_test_objects PUBLIC ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock)
    target_link_libraries(${binary} PRIVATE ${target}_test_objects)
    add_custom_target(${target}_test)
    add_dependencies(${target}_test ${binary})
  endif()
endfunction()

# pos_program(<name> <sources...>): one of the shipped programs. They all land in
# build/bin, laid out as an install is, so every "beside the executable" default
# (corvane's agent, velmira's window helper) holds in the build tree too.
set(POS_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
function(pos_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${POS_PROGRAM_DIR})
endfunction()
