# marlo_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest binary and registers each of its tests with CTest. Tests are listed at
# test time, so a sanitizer build does not run the binary while it builds.
find_package(GTest REQUIRED)
include(GoogleTest)

function(marlo_add_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
