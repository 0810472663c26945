# Shared part of the MinGW-w64 cross toolchains. The including file sets VREL_MINGW_TRIPLE
# (x86_64-w64-mingw32 or i686-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR first.
#
#   cmake -G Ninja -S . -B build/windows-x86_64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
set(CMAKE_SYSTEM_NAME Windows)

# The compilers of the "posix" thread model: the renderer uses std::thread, which the "win32"
# model's libstdc++ lacks in this GCC.
find_program(VREL_MINGW_CXX ${VREL_MINGW_TRIPLE}-g++-posix)
find_program(VREL_MINGW_C ${VREL_MINGW_TRIPLE}-gcc-posix)
if(NOT VREL_MINGW_CXX OR NOT VREL_MINGW_C)
  message(FATAL_ERROR "no ${VREL_MINGW_TRIPLE} compiler (posix threads) found; "
                      "run scripts/setup-windows.sh")
endif()
set(CMAKE_C_COMPILER ${VREL_MINGW_C})
set(CMAKE_CXX_COMPILER ${VREL_MINGW_CXX})
set(CMAKE_RC_COMPILER ${VREL_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the compiler brings (libgcc, libstdc++, winpthread) goes into the executable, so
# it runs on a bare Windows or under Wine without MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# No test programs by default: Debian has no GoogleTest for MinGW. scripts/windows-test.sh tests
# the executables from Linux instead.
set(VREL_BUILD_TESTS OFF CACHE BOOL "Build the test suite")
