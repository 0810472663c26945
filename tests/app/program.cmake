# The program's entry and main loop, run on the headless display.
vrel_add_test_program(program_tests ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp)
target_link_libraries(program_tests PRIVATE vrel_program)
