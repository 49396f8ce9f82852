# What both Windows cross builds share: Debian's mingw-w64 compilers and
# binutils for TONECUT_MINGW_PREFIX (set by the toolchain file that includes
# this one), the C++ runtime linked into each module, and Wine to run the test
# programs (TONECUT_WINE_NAMES, in the order tried).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TONECUT_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TONECUT_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TONECUT_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TONECUT_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")
set(CMAKE_OBJCOPY ${TONECUT_MINGW_PREFIX}-objcopy CACHE FILEPATH "objcopy for PE files")
set(CMAKE_STRIP ${TONECUT_MINGW_PREFIX}-strip CACHE FILEPATH "strip for PE files")
set(CMAKE_DLLTOOL ${TONECUT_MINGW_PREFIX}-dlltool CACHE FILEPATH "dlltool, for import libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${TONECUT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime (libgcc, libstdc++ and, with the posix thread model,
# winpthread) goes into each module, so that tonecut.dll imports nothing but
# system libraries and can be dropped beside any host. Import libraries such
# as kernel32 stay imports under -static.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows test programs through Wine.
find_program(TONECUT_WINE NAMES ${TONECUT_WINE_NAMES} PATHS /usr/lib/wine)
if(TONECUT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONECUT_WINE})
endif()
