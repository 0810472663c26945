# The window system stand-in (platform/win_api.h): windows, messages, bitmaps and text, shown
# through SDL2 or kept in memory by the headless display. Nothing outside platform/ sees SDL.
find_package(SDL2 REQUIRED)
find_package(SDL2_ttf REQUIRED)

add_library(vrel_platform
  ${CMAKE_CURRENT_LIST_DIR}/window_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_display.cpp)
target_include_directories(vrel_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vrel_platform PRIVATE SDL2::SDL2 SDL2_ttf::SDL2_ttf)
# DrawTextA's font: monospaced, from fonts-dejavu-core.
set(VREL_MONOSPACED_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    CACHE FILEPATH "TrueType font that DrawTextA draws with")
target_compile_definitions(vrel_platform PRIVATE VREL_MONOSPACED_FONT="${VREL_MONOSPACED_FONT}")
