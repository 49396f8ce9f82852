# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686),
# running the Windows test programs under Wine.
#
#   cmake --preset windows            (or -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TONECUT_MINGW_PREFIX i686-w64-mingw32)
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

# 32-bit Windows promises only 4-byte stack alignment: at thread entry (the
# block method's workers start from CreateThread) and at calls from hosts that
# other compilers built. GCC assumes 16 bytes, and SSE2 code that keeps local
# arrays on the stack then faults on a misaligned access. Telling it the truth
# makes every function that needs more alignment realign its own frame
# (-mstackrealign alone does not do it for functions with a target attribute).
# Double arithmetic goes through SSE2, where every operation rounds to 53 bits
# as the thresholds require, instead of the x87 unit's wider intermediates.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2 -msse2 -mfpmath=sse")

# The C++ runtime (libgcc, libstdc++ and, with the posix thread model,
# winpthread) goes into each module, so that tonecut.dll imports nothing but
# system libraries and can be dropped beside any host. Import libraries such
# as kernel32 stay imports under -static.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows test programs through Wine.
find_program(TONECUT_WINE NAMES wine wine-stable)
if(TONECUT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONECUT_WINE})
endif()
