# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64),
# running the Windows test programs under 64-bit Wine (Debian's wine64, whose
# loader is /usr/lib/wine/wine64).
#
#   cmake --preset windows64          (or -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake)
#
# The x64 ABI keeps the stack 16-byte aligned and does double arithmetic in
# SSE2, so the 32-bit build's alignment and floating-point flags are not
# needed here.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TONECUT_MINGW_PREFIX x86_64-w64-mingw32)
set(TONECUT_WINE_NAMES wine64 wine64-stable)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
