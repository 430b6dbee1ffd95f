# Single instance without a session bus: the real program under a virtual display.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_test(NAME shell.instance_lock
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
          python3 ${CMAKE_CURRENT_LIST_DIR}/instance_lock_test.py $<TARGET_FILE:quav-proxy>)
set_tests_properties(shell.instance_lock PROPERTIES TIMEOUT 60)
