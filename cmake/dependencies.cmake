# Libraries from Debian; scripts/setup installs them.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
if(DRAVIK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(DRAVIK_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(X11 REQUIRED)
# Debian builds cpp-httplib as a shared library with TLS, zlib and brotli support compiled in;
# its pkg-config file carries the matching defines, which every user must see.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
include(${CMAKE_CURRENT_LIST_DIR}/whisper.cmake)
