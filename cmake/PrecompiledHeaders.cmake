# Precompiled headers: the library headers that most sources include and that cost the most to
# parse (nlohmann/json alone takes seconds per source) are compiled once per build directory
# and reused by every C++ target. Tests also get GoogleTest and the Paho client.
#
# Only with GCC: clang refuses a precompiled header whose command-line macros differ from the
# source's, and the targets differ in their macros.
#
# Off unless VOLTRIN_PCH=ON: the precompiled header names its build directory, which can keep
# ccache from sharing objects between build directories. CI (.ci/run) starts without a
# cache and turns it on; there it saves about a sixth of a test source's compile time in the
# sanitizer builds (-O1 -g1), less at -O2 -g, where code generation dominates.

option(VOLTRIN_PCH "Precompile the heaviest common headers (GCC)" OFF)

set(VOLTRIN_PCH_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>
    <nlohmann/json.hpp>)

# Every target defined in `dir` and below it.
function(voltrin_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    voltrin_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ library and executable of the project one of the two shared headers: the
# test one for targets that link GoogleTest, the common one for the others.
function(voltrin_precompile_headers)
  if(NOT VOLTRIN_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(pch_dir ${CMAKE_BINARY_DIR}/pch)
  file(WRITE ${pch_dir}/empty.cpp "// The source of the precompiled-header targets.\n")
  add_library(voltrin_pch STATIC ${pch_dir}/empty.cpp)
  target_link_libraries(voltrin_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(voltrin_pch PRIVATE ${VOLTRIN_PCH_HEADERS})
  set(with_tests FALSE)
  if(TARGET GTest::gtest)
    set(with_tests TRUE)
    # Headers only, no libraries' definitions: a target that lacks a macro defined here (Paho's
    # OPENSSL=1) could not use the precompiled header. GoogleTest's own macro
    # (GTEST_HAS_PTHREAD) is on every test target, so it must be here too.
    add_library(voltrin_pch_tests STATIC ${pch_dir}/empty.cpp)
    target_link_libraries(voltrin_pch_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
    target_precompile_headers(voltrin_pch_tests PRIVATE ${VOLTRIN_PCH_HEADERS}
                              <gtest/gtest.h> <mqtt/async_client.h>)
    # Compiled as the test sources are: a precompiled header is only used under the
    # optimisation level it was made with.
    target_compile_options(voltrin_pch_tests PRIVATE ${VOLTRIN_TEST_COMPILE_OPTIONS})
  endif()

  voltrin_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR
       target MATCHES "^voltrin_pch")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(with_tests AND "GTest::gtest" IN_LIST libs)
      target_precompile_headers(${target} REUSE_FROM voltrin_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM voltrin_pch)
    endif()
  endforeach()
endfunction()
