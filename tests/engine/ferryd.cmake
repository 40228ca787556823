# Line protocol: byte scanners and the connection class over socket pairs.
vdz_add_gtest(CFerrydComm_test SOURCES CFerrydComm_test.cpp TIMEOUT 120)
vdz_add_gtest(ferryd_wire_test SOURCES ferryd_wire_test.cpp)
# The client half against the fault-injecting test transfer server on loopback.
vdz_add_gtest(CFerrydComm_server_test SOURCES CFerrydComm_server_test.cpp
  LIBS ferryd_transfer_server TIMEOUT 180)
# The program form: generated folder, port file, one client session, SIGTERM.
vdz_add_gtest(CFerrydComm_program_test SOURCES CFerrydComm_program_test.cpp
  LIBS ferryd_transfer_server TIMEOUT 60)
target_compile_definitions(CFerrydComm_program_test PRIVATE
  FERRYD_TEST_SERVER="$<TARGET_FILE:ferryd_test_server>")
add_dependencies(CFerrydComm_program_test ferryd_test_server)
