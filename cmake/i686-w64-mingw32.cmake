# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686),
# running the Windows test programs under Wine.
#
#   cmake --preset windows            (or -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TONECUT_MINGW_PREFIX i686-w64-mingw32)
set(TONECUT_WINE_NAMES wine wine-stable)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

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
