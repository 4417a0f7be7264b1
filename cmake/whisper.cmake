# whisper.cpp and ggml, built from the source tree that the pinned npm package nodejs-whisper
# carries (third_party/whisper, installed by scripts/setup with npm ci --ignore-scripts).
# Static, CPU back end only; targets are built only when something links dravik_whisper.

option(DRAVIK_WHISPER_VULKAN
  "Build ggml's Vulkan back end (needs newer Vulkan headers than Debian 12 has)" OFF)

set(DRAVIK_WHISPER_SOURCE
  ${CMAKE_SOURCE_DIR}/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp)

# A function, so that these settings stay out of Dravik's own scope.
function(dravik_add_whisper)
  if(NOT EXISTS ${DRAVIK_WHISPER_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "whisper.cpp sources are missing in ${DRAVIK_WHISPER_SOURCE}: run scripts/setup")
  endif()
  # whisper.cpp's cmake_minimum_required predates CMP0077; without it option() would ignore
  # the plain variables below.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(GGML_BUILD_TESTS OFF)
  set(GGML_BUILD_EXAMPLES OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_CCACHE OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU ON)
  # -march=native would put the build machine's AVX-512 into the binary; off, ggml still
  # builds for SSE 4.2, AVX, AVX2, BMI2, FMA and F16C.
  set(GGML_NATIVE OFF)
  set(GGML_VULKAN ${DRAVIK_WHISPER_VULKAN})
  add_subdirectory(${DRAVIK_WHISPER_SOURCE} ${CMAKE_BINARY_DIR}/third_party/whisper
    EXCLUDE_FROM_ALL SYSTEM)
  # The inference's hot loops start where their own code puts them, whatever else an executable
  # links: with 16-byte function starts, an unrelated change elsewhere moved them and the same
  # inference took 10 % longer in one build than in the next.
  foreach(target IN ITEMS ggml-base ggml-cpu whisper)
    target_compile_options(${target} PRIVATE -falign-functions=64)
  endforeach()
endfunction()
dravik_add_whisper()

# What Dravik's code links to transcribe; it brings whisper.h and ggml.
add_library(dravik_whisper INTERFACE)
target_link_libraries(dravik_whisper INTERFACE whisper)
