# The platform targets of the Windows build. The system itself provides what platform/'s
# stand-in provides elsewhere (GlobalAlloc, windows and messages, GDI, DrawTextA, timeGetTime,
# GetAsyncKeyState), so the targets only carry the include path and the system libraries.
add_library(vrel_platform_memory INTERFACE)
target_include_directories(vrel_platform_memory INTERFACE ${PROJECT_SOURCE_DIR})

add_library(vrel_platform INTERFACE)
target_include_directories(vrel_platform INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(vrel_platform INTERFACE user32 gdi32 winmm)
