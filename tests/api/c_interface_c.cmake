# The C interface from a C program built against the installed header.
add_test(NAME c_interface_c_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/c/run_c_test.sh
  ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/c ${CMAKE_C_COMPILER} ${VDZ_SANITIZE}
  $<TARGET_FILE:ferryd_test_server>)
set_tests_properties(c_interface_c_test PROPERTIES TIMEOUT 180 RESOURCE_LOCK staged_install)
