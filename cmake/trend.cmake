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
endfunction()

# trend_program(name LIB [SOURCE]): a program from main.cpp (or SOURCE) of
# the current folder.
function(trend_program name lib)
  set(src main.cpp)
  if(ARGC GREATER 2)
    set(src ${ARGV2})
  endif()
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${lib})
  set(TREND_PROGRAMS ${TREND_PROGRAMS} ${name} CACHE INTERNAL "the programs")
endfunction()

# trend_test_dir(area DEPS...): one GoogleTest executable <area>_tests from
# every .cpp in tests/<area>/, registered with CTest test by test.
function(trend_test_dir area)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" tname ${area})
  add_executable(${tname}_tests ${srcs})
  target_link_libraries(${tname}_tests PRIVATE test_support GTest::gtest_main GTest::gmock ${ARGN})
  gtest_discover_tests(${tname}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 900)
endfunction()
