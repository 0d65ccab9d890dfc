# The Windows cross build (scripts/test-windows, toolchain file
# mingw-w64-x86_64.cmake). OpenSSL, libzip and libmosquitto come from the
# prefixes that the script cross-builds (their pkg-config files and
# OPENSSL_ROOT_DIR); the header-only RapidJSON and CLI11 from the host's
# Debian packages, seen through TREND_WINDOWS_HEADERS alone so that no other
# host header reaches the Windows compiler.
if(NOT TREND_WINDOWS_HEADERS)
  message(FATAL_ERROR "The Windows build needs the prefixes that scripts/test-windows builds: run it")
endif()
include_directories(SYSTEM ${TREND_WINDOWS_HEADERS})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
# Static programs: the static zlib, not its import library. The libraries
# that pkg-config names (-lz among libzip's) are looked up as static
# archives only: a program must not need zlib1.dll, which Windows lacks.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The programs' application manifest (cmake/windows/program.rc).
enable_language(RC)

# Windows 10 API; no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

# GoogleTest from the source that Debian's googletest package ships, built
# with the same compiler as the tests.
macro(trend_windows_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endmacro()
