if(VREL_OBJ_MODELS)
  vrel_add_test_program(obj_model_tests ${CMAKE_CURRENT_LIST_DIR}/obj_model_test.cpp)
  target_link_libraries(obj_model_tests PRIVATE vrel_scene_file)
endif()
