# Shared helpers for Dravik's own targets.

if(DRAVIK_SANITIZE)
  add_compile_options(-fsanitize=${DRAVIK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${DRAVIK_SANITIZE})
endif()

function(dravik_warnings target)
  # A batched unit includes its files as headers, so a class of one file holding a type of that
  # file's anonymous namespace reads as a header's fault (subobject linkage) when it is none.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
    -Wno-subobject-linkage)
endfunction()

# Test code is compiled for debugging rather than speed: it costs a fifth less to compile,
# while the code under test keeps the release optimisation of its libraries. Its files are
# compiled a few at a time in one unit, so that the headers they share (GoogleTest, JSON, the
# records) are parsed once per batch rather than once per file; a target of one file keeps its
# own unit, so that build reports name the file.
function(dravik_test_code target)
  dravik_warnings(${target})
  target_compile_options(${target} PRIVATE -Og)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  endif()
endfunction()

# dravik_library(name SOURCES ... [ALONE ...] [DEPS ...] [PUBLIC_DEPS ...])
# One static library per subsystem folder; the folder's parent is the include root,
# so code includes "json/writer.h", "platform/pulse/audio_device.h" and so on. Sources are listed,
# never globbed. Its files are compiled four to a unit, so that the headers they share are parsed
# once per batch. That asks two things of the code: names local to a file (in an anonymous
# namespace or static) are unique within their library, since a batch is one translation unit;
# and a file that includes Xlib keeps a unit of its own, since Xlib's macros (None, Bool, Status)
# would break the files batched after it: the build finds those files itself. The ALONE sources
# keep units of their own too (those that instantiate a whole record family cost enough by
# themselves).
function(dravik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;ALONE;DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder of headers only (so far).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${DRAVIK_INCLUDE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  dravik_warnings(${name})
  list(LENGTH ARG_SOURCES count)
  if(count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  endif()
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      continue()  # generated at build time: none of those includes Xlib
    endif()
    file(STRINGS ${path} xlib_includes REGEX "^#include <X11/")
    if(xlib_includes)
      list(APPEND ARG_ALONE ${source})
    endif()
  endforeach()
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_include_directories(${name} PUBLIC ${DRAVIK_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()
set(DRAVIK_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src)

# dravik_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable per area, registered with CTest test by test.
function(dravik_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  dravik_test_code(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
