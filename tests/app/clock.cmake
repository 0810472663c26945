vrel_add_test_program(clock_tests ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp)
target_link_libraries(clock_tests PRIVATE vrel_clock)
