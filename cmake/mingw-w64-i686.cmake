# Cross-compiling vrel for 32-bit Windows on x86 with MinGW-w64.
#
# The compiler's default for 32-bit x86 is x87 arithmetic, which keeps intermediate results in
# 80-bit registers: with the precision field at single (setFpuPrecision(0)) the significands are
# rounded to 24 bits, but the exponent range stays extended and values spilled to memory are
# rounded a second time, and the 64-bit computations (the tree build's costs, the clock, the
# arguments of pow) would be cut to 24 bits as well, which can change the tree itself. SSE2
# arithmetic rounds every float operation once to an IEEE single and every double operation to
# an IEEE double, exactly as the x86-64 builds do, so the frames can match them bit for bit.
# The x87 precision field still governs what runs on the x87 unit: long double and the C
# library's x87 routines.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VREL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
