# The clock, the polled keyboard and the floating-point mode; used by the host and the renderer.
add_library(vrel_clock ${CMAKE_CURRENT_LIST_DIR}/clock.cpp)
target_include_directories(vrel_clock PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vrel_clock PUBLIC vrel_platform)
