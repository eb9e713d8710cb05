# Helpers that give every target of ours the same flags and every test the same shape.

function(mendly_target_defaults target)
  # GCC 12 warns for every member a designated initializer leaves to its default, which is
  # exactly how our option structs are meant to be filled in.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
    -Wno-missing-field-initializers)
  # GCC 12 at -O2 and above reports impossible overlaps in inlined std::string inserts and
  # appends (GCC bug 105329), which breaks release builds of plain string code. In optimized
  # builds the same inlined string code ("x" + s, s.insert(0, "x"), u"a"s + u'b') also gives
  # false -Wstringop-overflow and -Warray-bounds reports (bounds near SIZE_MAX, offsets past a
  # temporary's small buffer), and comparing byte vectors in a std::set a false
  # -Wstringop-overread (a memcmp bound past the largest object), and strings moved out of
  # inlined aggregates false -Wmaybe-uninitialized ones; and Asio's coroutine frames, allocated
  # by their own operator new and freed through Asio's recycling allocator, a false
  # -Wmismatched-new-delete once inlined into one unit. All five stay on in the Debug trees,
  # where the tests run under ASan.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict
      "$<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds;-Wno-maybe-uninitialized;-Wno-mismatched-new-delete>")
    # The TSan tree compiles at -O1, where the same inlined code gives those reports and false
    # -Wmaybe-uninitialized ones; the Debug trees at -O0 keep all three.
    if(MENDLY_SANITIZE_THREAD)
      target_compile_options(${target} PRIVATE -Wno-stringop-overflow -Wno-array-bounds
        -Wno-maybe-uninitialized)
    endif()
  endif()
  if(MENDLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Debug trees link with mold, or else lld: GNU ld spends most of a debug link copying debug
# information, and test programs link often.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_program(MENDLY_MOLD mold)
  find_program(MENDLY_LLD ld.lld)
  if(MENDLY_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(MENDLY_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information in .dwo files beside the objects: less for the linker to read and write.
# Only for the dev tree: with it GCC 12's ASan and UBSan reports lose their file and line.
if(MENDLY_SPLIT_DWARF)
  if(MENDLY_SANITIZE OR MENDLY_SANITIZE_THREAD)
    message(FATAL_ERROR "MENDLY_SPLIT_DWARF would take file and line out of the sanitizers' reports")
  endif()
  add_compile_options(-gsplit-dwarf)
endif()

# UBSan leaves out four checks that cost the most to build and find the least here: null and
# alignment are one check on every pointer use (a null dereference still stops the program
# under ASan, with its stack; x86 forgives misaligned reads), vptr instruments every call on a
# polymorphic object, pointer-overflow every pointer step. Together they took two fifths of the
# compile of a source (measured: the browser shell 107 s to 65 s, a session source 22 s to 14 s).
# The sanitized tree also keeps line tables only (-g1, after the build type's -g): its reports
# still name every frame's file and line, while full debug information (local variables and
# types, for a debugger) is two fifths of the compile of a Boost.Beast unit there (measured:
# devservice's HTTP sources 118 s to 68 s). The dev tree keeps full debug information.
if(MENDLY_SANITIZE)
  add_compile_options(-g1 -fsanitize=address,undefined -fno-sanitize=vptr,alignment,null,pointer-overflow
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, from the option or from a tree's own -fsanitize=thread flags. It cannot share a
# program with ASan; -O1 keeps its runs of the thread-heavy tests short.
set(MENDLY_THREAD_SANITIZED ${MENDLY_SANITIZE_THREAD})
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(MENDLY_THREAD_SANITIZED ON)
endif()
if(MENDLY_SANITIZE_THREAD)
  if(MENDLY_SANITIZE)
    message(FATAL_ERROR "MENDLY_SANITIZE and MENDLY_SANITIZE_THREAD cannot be on together")
  endif()
  add_compile_options(-fsanitize=thread -O1 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(MENDLY_THREAD_SANITIZED)
  # GCC warns at every atomic_thread_fence, which TSan does not model; Boost.Asio's headers put
  # one around every handler call, and -Werror would stop the build there.
  add_compile_options(-Wno-tsan)
endif()

# The precompiled header of the libraries that ask for one (mendly_library ... PRECOMPILED): the
# third-party and standard headers most of their sources include. nlohmann/json.hpp alone is
# about 2 s of every compile that includes it; each library makes its own, with its own flags.
# Measured in the asan tree, it takes a sixth off desktop_core and common and a little off
# platform; base, json_schema and devservice (whose time is Beast's) gain nothing from it.
set(MENDLY_LIBRARY_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional>
  <string> <string_view> <utility> <variant> <vector>)

# mendly_library(NAME <target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [PRECOMPILED])
# A static library with its public headers in include/ beside the sources. PRECOMPILED: with
# the libraries' precompiled header, for libraries of many sources that mostly use JSON.
function(mendly_library)
  cmake_parse_arguments(ARG "PRECOMPILED" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  mendly_target_defaults(${ARG_NAME})
  if(ARG_PRECOMPILED AND MENDLY_PCH)
    target_link_libraries(${ARG_NAME} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
    target_precompile_headers(${ARG_NAME} PRIVATE ${MENDLY_LIBRARY_PCH_HEADERS})
  endif()
  # A library's sources share their headers as much as the test files do; built in batches they
  # cost a fraction of their compile one by one. File-local names must then be unique within
  # the library: an anonymous namespace does not separate two files of one unit.
  if(MENDLY_UNITY_LIBS)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MENDLY_UNITY_BATCH})
    # In a unit every source is an included file to GCC, so a class of one source that holds a
    # type of its own anonymous namespace (an Impl's private records) reads to it as a header's
    # class using a file-local type; one by one, the same source draws no warning.
    target_compile_options(${ARG_NAME} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# mendly_test_code_flags(<target>): the test and benchmark programs' own code is built with
# AddressSanitizer but without UndefinedBehaviorSanitizer, whose checks on every pointer use
# in gtest's expanded macros make up about a third of a test file's compile (measured: 22 s to
# 15 s for a session test). The libraries under test keep both, and the programs link both
# runtimes, so undefined behaviour in the code under test is still reported.
function(mendly_test_code_flags target)
  if(MENDLY_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# The precompiled header every test program shares. GCC accepts a precompiled header only where
# -fPIE/-fPIC and the sanitizer flags match, so it is made by a small program of its own, built
# exactly as the test programs are.
function(mendly_test_pch)
  if(TARGET mendly_test_pch)
    return()
  endif()
  add_executable(mendly_test_pch "${MENDLY_SOURCE_ROOT}/desktop/base/testing/test_pch_main.cpp")
  mendly_test_code_flags(mendly_test_pch)
  target_link_libraries(mendly_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gmock GTest::gtest)
  target_precompile_headers(mendly_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${MENDLY_LIBRARY_PCH_HEADERS})
  set_target_properties(mendly_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  mendly_target_defaults(mendly_test_pch)
endfunction()

# Files per unit in the unity-built test programs: large enough to share the common code, small
# enough that two cores still have units to build side by side.
set(MENDLY_UNITY_BATCH 8)

# mendly_test(NAME <target> LABEL unit|integration|e2e|smoke PREFIX <lib> SOURCES ... LIBS ...)
# One GoogleTest program; each of its tests becomes a ctest test named <lib>.<Suite>.<Test> and
# carrying the label.
# ENVIRONMENT: variables (NAME=value) every test of the program runs with.
function(mendly_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;TIMEOUT;PREFIX" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} mendly::test_support GTest::gmock GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${ARG_NAME} PRIVATE
    MENDLY_SOURCE_ROOT="${MENDLY_SOURCE_ROOT}"
    MENDLY_TESTDATA_DIR="${MENDLY_SOURCE_ROOT}/testdata")
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  mendly_target_defaults(${ARG_NAME})
  mendly_test_code_flags(${ARG_NAME})
  if(MENDLY_PCH)
    mendly_test_pch()
    target_precompile_headers(${ARG_NAME} REUSE_FROM mendly_test_pch)
  endif()
  # Test files of one program share most of their code (fixtures, gtest's and the JSON library's
  # templates), which each file would compile again for itself: four session test files took
  # 94 s one by one and 34 s as one unit in the asan tree. Names at file scope must therefore be
  # unique within a program, as its tests' names already are.
  if(MENDLY_UNITY_TESTS)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MENDLY_UNITY_BATCH})
  endif()
  set(prefix_args "")
  if(ARG_PREFIX)
    set(prefix_args TEST_PREFIX "${ARG_PREFIX}.")
  endif()
  set(environment_args "")
  if(ARG_ENVIRONMENT)
    set(environment_args ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${ARG_NAME}
    ${prefix_args}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${environment_args}
    DISCOVERY_TIMEOUT 60)
endfunction()

# mendly_glob_tests(PREFIX <lib> [DIRS <folder>...] LIBS ...)
# Up to three test programs per library, from the files in tests/ (and any further DIRS, relative
# to the library): <lib>_unit from every <name>_test.cpp (label `unit`), <lib>_integration from
# every <name>_itest.cpp (label `integration`: real processes, sockets, the simulated PC on disk)
# and <lib>_smoke from every <name>_smoke.cpp (label `smoke`: real windows under a display server
# each test starts for itself). The smoke tests run with LeakSanitizer's suppressions from the
# library's tests/smoke_lsan.supp when it has one: the toolkits they drive keep memory to the
# end on purpose. A new
# file joins its program at the next configure, with no edit here. Settings that some of a
# library's tests need (a program to start, a data folder) go on its <lib>_unit or
# <lib>_integration target, which the library's CMakeLists finds with if(TARGET ...).
function(mendly_glob_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "DIRS;LIBS" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS tests)
  endif()
  set(unit_tests "")
  set(integration_tests "")
  set(smoke_tests "")
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    list(APPEND unit_tests ${found})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_itest.cpp)
    list(APPEND integration_tests ${found})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_smoke.cpp)
    list(APPEND smoke_tests ${found})
  endforeach()
  if(unit_tests)
    mendly_test(NAME ${ARG_PREFIX}_unit LABEL unit PREFIX ${ARG_PREFIX}
      SOURCES ${unit_tests} LIBS ${ARG_LIBS})
  endif()
  if(integration_tests)
    mendly_test(NAME ${ARG_PREFIX}_integration LABEL integration PREFIX ${ARG_PREFIX}
      SOURCES ${integration_tests} LIBS ${ARG_LIBS})
  endif()
  if(smoke_tests)
    set(smoke_environment "")
    set(suppressions "${CMAKE_CURRENT_SOURCE_DIR}/tests/smoke_lsan.supp")
    if(EXISTS "${suppressions}")
      set(smoke_environment "LSAN_OPTIONS=suppressions=${suppressions}:print_suppressions=0")
    endif()
    mendly_test(NAME ${ARG_PREFIX}_smoke LABEL smoke PREFIX ${ARG_PREFIX} TIMEOUT 180
      SOURCES ${smoke_tests} LIBS ${ARG_LIBS} ENVIRONMENT ${smoke_environment})
  endif()
endfunction()
