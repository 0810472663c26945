# Scene files: the reader, the bounds checked before the TOML library runs, and reading a file
# from outside. The example scenes of scenes/ are read from the source tree.
vrel_add_test_program(scene_file_tests
  ${CMAKE_CURRENT_LIST_DIR}/scene_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_limits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regular_file_test.cpp)
target_link_libraries(scene_file_tests PRIVATE vrel_scene_file vrel_tomlplusplus)
target_compile_definitions(scene_file_tests PRIVATE VREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
