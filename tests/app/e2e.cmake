# The real program in a real X window (Xvfb and openbox), driven with real input. The script
# skips itself (exit 77) when one of the X tools is missing.
add_test(NAME demo_window_e2e
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/demo_window_test.sh $<TARGET_FILE:vrel>)
set_tests_properties(demo_window_e2e PROPERTIES
  TIMEOUT 900          # every wait inside has its own deadline; this only stops a hang
  SKIP_RETURN_CODE 77
  LABELS e2e)

# Scenes too large for the memory are refused before they are built, under ulimit -v and -d.
add_test(NAME memory_refusal
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/memory_refusal_test.sh $<TARGET_FILE:vrel>
                 $<TARGET_FILE:vrel-render> $<IF:$<BOOL:${VREL_SANITIZE}>,sanitized,plain>)
set_tests_properties(memory_refusal PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# vrel SCENE in a real X window, on one thread and on two.
add_test(NAME scene_window_e2e
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/scene_window_test.sh $<TARGET_FILE:vrel>)
set_tests_properties(scene_window_e2e PROPERTIES
  TIMEOUT 900
  SKIP_RETURN_CODE 77
  LABELS e2e)
