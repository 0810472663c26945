# Cross-compiling vrel for 64-bit Windows with MinGW-w64. Float arithmetic is SSE on x86-64, as
# on Linux, so the picture matches the Linux build's bit for bit (docs/windows.md).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VREL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
