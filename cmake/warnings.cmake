# The whole warnings policy. Every target of the project links trend_flags,
# which carries the warning flags (and, set elsewhere, the sanitizer and fuzz
# instrumentation). The libraries and programs of src/ also link
# trend_strict_flags, privately, for the stricter warnings of developer mode.
#
# Developer mode, on in a git checkout or when CI is set in the environment,
# adds the stricter warnings and makes every warning an error. A user's build
# of a release keeps warnings as warnings, so that a newer compiler with new
# warnings cannot break it. scripts/test sets both options explicitly.

if(EXISTS "${PROJECT_SOURCE_DIR}/.git" OR DEFINED ENV{CI})
  set(trend_developer_default ON)
else()
  set(trend_developer_default OFF)
endif()
option(TREND_DEVELOPER "Stricter warnings (conversions, old-style casts, shadowing)" ${trend_developer_default})
option(TREND_WERROR "Treat every warning as an error" ${TREND_DEVELOPER})

add_library(trend_flags INTERFACE)
target_compile_options(trend_flags INTERFACE -Wall -Wextra)
add_library(trend_strict_flags INTERFACE)
if(TREND_DEVELOPER)
  target_compile_options(trend_strict_flags INTERFACE -Wconversion -Wsign-conversion -Wshadow
                         $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
endif()
if(TREND_WERROR)
  target_compile_options(trend_flags INTERFACE -Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 at -O3 reports false -Wrestrict warnings inside std::string
    # when a literal and a string are added ("\"" + text).
    target_compile_options(trend_flags INTERFACE -Wno-restrict)
  endif()
  if(TREND_SANITIZE)
    # With AddressSanitizer g++ 12 reports false maybe-uninitialized warnings
    # inside std::regex and std::function; the plain build keeps the warning.
    target_compile_options(trend_flags INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

if(TREND_FUZZ)
  # The fuzz build (clang, with coverage instrumentation) is no warning gate:
  # its warnings stay warnings.
  target_compile_options(trend_flags INTERFACE -Wno-error)
endif()
