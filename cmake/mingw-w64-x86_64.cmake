# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# variant, whose std::thread and std::mutex the programs use). Programs are
# linked statically: no DLL has to travel with them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TREND_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TREND_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TREND_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TREND_MINGW}-windres)
set(CMAKE_AR ${TREND_MINGW}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${TREND_MINGW}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Libraries and headers come from the MinGW tree and the prefixes that
# scripts/test-windows builds; programs (the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TREND_MINGW} ${TREND_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
