// Thresholds at integer boundaries depend on every double operation being
// rounded to 53 bits, in the order the code gives. The x87 unit of a 32-bit
// x86 build keeps wider intermediates (the mean of the levels 2, 8 and 14 then
// comes out as exactly 8, not just below it), so such builds must do their
// double arithmetic in SSE2; the Windows toolchain file asks for it.
#pragma once

#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 double arithmetic: compile with -msse2 -mfpmath=sse"
#endif
