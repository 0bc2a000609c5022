# Helpers shared by every folder's CMakeLists.txt.

# Warnings are errors in our own code.
function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

if(CORVANE_SANITIZE)
  # "undefined" takes in pointer-overflow with either compiler, but only clang's check sees an
  # offset applied to a null pointer (an index into empty storage); GCC's sees wrap-around alone.
  # Such sites are caught by the fuzz build (clang) and by tests that check the pointer itself.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizer build is optimised a little (-O1, set by its preset) so that its tests run in a
  # fraction of the time they take unoptimised. With the sanitizers' instrumentation, GCC 12 then
  # warns of values "maybe used uninitialized" inside the standard library's own headers (std::regex,
  # std::function); the optimised build without sanitizers keeps that warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(CORVANE_FUZZ)
  # Instrument every library for coverage and memory errors, so fuzzers see inside what they call.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# corvane_library(NAME SOURCES... [LINK libs...])
# A shared SDK library built from the listed sources; its folder's parent is on the include path
# so users write #include "core/MgrConsole.h".
function(corvane_library name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;LINK" ${ARGN})
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} Threads::Threads)
  corvane_warnings(${name})
endfunction()

# corvane_test(NAME SOURCES... [LINK libs...] [PROPERTIES ...])
# One GoogleTest program, its cases registered with CTest when the tests run. The property list
# takes one environment entry only (a second would be split off as a property name); the source
# folder reaches tests through testsupport's SourceDir() instead.
function(corvane_test name)
  if(NOT CORVANE_TESTS OR CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} corvane_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  corvane_warnings(${name})
  # CTest lists each program's cases when it starts. On a loaded machine a sanitizer build's program
  # takes longer than CMake's default five seconds to start and list them, and CTest then ends with
  # an error before any test has run.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# corvane_fuzzer(NAME SOURCES... [LINK libs...])
# A libFuzzer target, built only in the fuzz preset (clang).
function(corvane_fuzzer name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  add_dependencies(fuzzers ${name})
endfunction()

# corvane_benchmark(NAME SOURCES... [LINK libs...])
function(corvane_benchmark name)
  if(NOT CORVANE_BENCH OR CORVANE_FUZZ OR CORVANE_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
  corvane_warnings(${name})
endfunction()
