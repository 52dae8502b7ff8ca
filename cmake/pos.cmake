# pos_library(<target> SOURCES ... [DEPS ...] [TEST_DEPS ...])
# One directory, one namespace, one library target. Files ending in _test.cpp in
# the directory form the target's test binary, registered with CTest.
function(pos_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${target}_test ${tests})
    target_compile_options(${target}_test PRIVATE -Wall -Wextra)
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "POS_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
