# Line protocol: byte scanners and the connection class over socket pairs.
vdz_add_gtest(CFerrydComm_test SOURCES CFerrydComm_test.cpp TIMEOUT 120)
# The client half against the fault-injecting test transfer server on loopback.
vdz_add_gtest(CFerrydComm_server_test SOURCES CFerrydComm_server_test.cpp
  LIBS ferryd_transfer_server TIMEOUT 180)
