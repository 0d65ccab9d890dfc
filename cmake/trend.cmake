# Helpers shared by the CMakeLists of src/, tests/ and bench/.

set(TREND_PROGRAMS "" CACHE INTERNAL "the programs")

# The system variant of a source pair: x_posix.cpp or x_win32.cpp.
if(WIN32)
  set(TREND_OTHER_SYSTEM posix)
else()
  set(TREND_OTHER_SYSTEM win32)
endif()

# trend_library(name DEPS...): a static library from every .cpp of the
# current folder except main.cpp and the other system's *_posix.cpp or
# *_win32.cpp.
function(trend_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_${TREND_OTHER_SYSTEM}\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC trend_flags ${ARGN})
  target_link_libraries(${name} PRIVATE trend_strict_flags)
endfunction()

# trend_program(name LIB [SOURCE]): a program from main.cpp (or SOURCE) of
# the current folder.
function(trend_program name lib)
  set(src main.cpp)
  if(ARGC GREATER 2)
    set(src ${ARGV2})
  endif()
  add_executable(${name} ${src})
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/program.rc)
  endif()
  target_link_libraries(${name} PRIVATE ${lib} trend_version trend_strict_flags)
  set(TREND_PROGRAMS ${TREND_PROGRAMS} ${name} CACHE INTERNAL "the programs")
endfunction()

# trend_test_dir(area DEPS...): one GoogleTest executable <area>_tests from
# every .cpp in tests/<area>/, registered with CTest test by test. The files
# named in TREND_LINUX_ONLY_TESTS (bash scripts, a broker, crontab, /proc,
# POSIX calls) go into <area>_linux_tests instead, whose tests carry the
# label "linux"; the Windows build leaves them out.
function(trend_test_dir area)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "tests/${area} holds no test source")
  endif()
  set(portable "")
  set(linux_only "")
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel IN_LIST TREND_LINUX_ONLY_TESTS)
      list(APPEND linux_only ${src})
    else()
      list(APPEND portable ${src})
    endif()
  endforeach()
  string(REPLACE "/" "_" tname ${area})
  if(portable)
    trend_test_executable(${tname}_tests "" ${portable} DEPS ${ARGN})
  endif()
  if(linux_only AND NOT WIN32)
    trend_test_executable(${tname}_linux_tests linux ${linux_only} DEPS ${ARGN})
  endif()
endfunction()

# trend_test_executable(name label SOURCES... DEPS libs...)
function(trend_test_executable name label)
  cmake_parse_arguments(PARSE_ARGV 2 T "" "" "DEPS")
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE test_support GTest::gtest_main GTest::gmock ${T_DEPS})
  # The picker takes a measurement file changed within its settle time (ten
  # minutes) for one that may still be arriving; the files a test has just
  # written count as settled at once. Tests of the settle rule set their own.
  set(props TIMEOUT 900 ENVIRONMENT TRM_PICKER_SETTLE_SECONDS=0)
  if(label)
    list(APPEND props LABELS ${label})
  endif()
  # Under Wine the tests are listed when ctest runs, with the lane's Wine
  # settings in place, not while building.
  set(mode POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(mode PRE_TEST)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE ${mode}
    PROPERTIES ${props})
endfunction()
