# The programs' scene argument and the world built from a description; the example scenes of
# scenes/ are read from the source tree.
vrel_add_test_program(scene_loader_tests ${CMAKE_CURRENT_LIST_DIR}/scene_loader_test.cpp)
target_link_libraries(scene_loader_tests PRIVATE vrel_scene_file)
target_compile_definitions(scene_loader_tests PRIVATE VREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
