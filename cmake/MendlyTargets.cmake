# Helpers that give every target of ours the same flags and every test the same shape.

function(mendly_target_defaults target)
  # GCC 12 warns for every member a designated initializer leaves to its default, which is
  # exactly how our option structs are meant to be filled in.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
    -Wno-missing-field-initializers)
  # GCC 12 at -O2 and above reports impossible overlaps in inlined std::string inserts and
  # appends (GCC bug 105329), which breaks release builds of plain string code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(MENDLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MENDLY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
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

# mendly_library(NAME <target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library with its public headers in include/ beside the sources.
function(mendly_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  mendly_target_defaults(${ARG_NAME})
endfunction()

# mendly_test(NAME <target> LABEL unit|integration|e2e|smoke SOURCES ... LIBS ...)
# One GoogleTest program; each of its tests becomes a ctest test carrying the label.
function(mendly_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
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
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# mendly_glob_tests(PREFIX <name> LIBS ...)
# One test program per file in tests/: <name>_test.cpp runs as `unit`, <name>_itest.cpp as
# `integration` (real processes, sockets, the simulated PC on disk).
function(mendly_glob_tests)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB unit_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB integration_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_itest.cpp)
  foreach(src ${unit_tests})
    get_filename_component(stem ${src} NAME_WE)
    mendly_test(NAME ${ARG_PREFIX}_${stem} LABEL unit SOURCES ${src} LIBS ${ARG_LIBS})
  endforeach()
  foreach(src ${integration_tests})
    get_filename_component(stem ${src} NAME_WE)
    mendly_test(NAME ${ARG_PREFIX}_${stem} LABEL integration SOURCES ${src} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
